import { memo, useMemo } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import { reflectorRows } from './reflectorLines.js';
import './reflector.css';

// The LED shows the timer's state: lit from a pulse until its off-timer fires.
const ReflectorRow = memo(function ReflectorRow({ id, label, ts, lit }) {
  const { t } = useTranslation();
  return (
    <tr data-testid={`reflector-${id}`}>
      <td className="reflector-led-cell" style={{ width: '1%' }}>
        <span
          className={`reflector-led${lit ? ' lit' : ''}`}
          title={lit ? t('reflector.receivedTrame') : t('reflector.sleepTrame')}
          data-lit={lit ? 'true' : 'false'}
        />
      </td>
      <td className="small">{label}</td>
      <td className="small text-end font-monospace" data-testid={`reflector-${id}-time`}>{ts ?? '—'}</td>
    </tr>
  );
});

/** One row per Equipe node line that the mapping feeds, each with its LED and last time. */
function LineReflector({ lines, mapping }) {
  const { t } = useTranslation();
  const rows = useMemo(() => reflectorRows(mapping), [mapping]);
  return (
    <section className="card mb-2" aria-labelledby="reflector-card-title">
      <div className="card-body p-2">
        <h2 id="reflector-card-title" className="card-heading mb-1">{t('reflector.title')}</h2>
        <table className="table table-dark table-sm align-middle mb-0">
          <tbody>
            {rows.length === 0 ? (
              <tr><td className="small text-secondary">{t('reflector.noRows')}</td></tr>
            ) : rows.map((row) => (
              <ReflectorRow
                key={row.id}
                id={row.id}
                label={row.label}
                ts={lines[row.id].ts}
                lit={lines[row.id].offAt !== null}
              />
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export default memo(LineReflector);
