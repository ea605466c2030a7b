import { memo } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import RichText from '../i18n/RichText.jsx';
import ModalDialog from '../pages/ModalDialog.jsx';
import { DEFAULT_LINE_MAPPING } from './lineMapping.js';
import './mapping.css';

// Above the passage log dialog, which uses the toolkit's own layers.
const ABOVE_LOG = { backdrop: { zIndex: 1060 }, dialog: { zIndex: 1065 } };

const replaceAt = (list, index, patch) => list.map((e, i) => (i === index ? { ...e, ...patch } : e));

function MappingCell({ label, placeholder, value, onType }) {
  return (
    <td>
      <input
        className="form-control form-control-sm"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onType(e.target.value)}
      />
    </td>
  );
}

/**
 * Edits the working mapping list in place, as typed (`edit`); Save stores and sends the
 * cleaned list (`save`), the cross closes and drops what was not saved (`dropEdits`).
 */
function LineMappingModal({ open, onClose, mapping, edit: setMapping, save, dropEdits }) {
  const { t } = useTranslation();
  if (!open) return null;
  const closeUnsaved = () => {
    dropEdits();
    onClose();
  };
  const footer = (
    <>
      <button
        type="button"
        className="btn btn-sm btn-outline-light"
        onClick={() => setMapping((list) => [...list, { source: '', mapped: '' }])}
      >
        {t('common.addRow')}
      </button>
      <div className="d-flex gap-2">
        <button
          type="button"
          className="btn btn-sm btn-outline-warning"
          onClick={() => save(DEFAULT_LINE_MAPPING)}
        >
          {t('common.reset')}
        </button>
        <button
          type="button"
          className="btn btn-sm btn-primary"
          onClick={() => {
            save(mapping);
            onClose();
          }}
        >
          {t('common.save')}
        </button>
      </div>
    </>
  );
  return (
    <ModalDialog
      titleId="mapping-dialog-title"
      title={t('configModal.title')}
      size="modal-lg"
      layer={ABOVE_LOG}
      actions={(
        <button type="button" className="btn-close btn-close-white" aria-label={t('common.close')} onClick={closeUnsaved} />
      )}
      bodyClassName="px-2"
      footer={footer}
    >
      <p className="small text-secondary"><RichText i18nKey="configModal.help" /></p>
      <table className="table table-dark table-sm align-middle mb-0 mapping-table">
        <colgroup>
          <col />
          <col />
          <col className="mapping-delete-col" />
        </colgroup>
        <thead>
          <tr>
            <th>{t('configModal.signalSource')}</th>
            <th>{t('configModal.node')}</th>
            <th aria-label="" />
          </tr>
        </thead>
        <tbody>
          {mapping.map((entry, i) => (
            // Rows have no identity of their own but their place in the list.
            <tr key={i}>
              <MappingCell
                label={`${t('configModal.signalSource')} ${i + 1}`}
                placeholder={t('configModal.sourcePlaceholder')}
                value={entry.source}
                onType={(source) => setMapping((list) => replaceAt(list, i, { source }))}
              />
              <MappingCell
                label={`${t('configModal.node')} ${i + 1}`}
                placeholder={t('configModal.nodePlaceholder')}
                value={entry.mapped}
                onType={(mapped) => setMapping((list) => replaceAt(list, i, { mapped }))}
              />
              <td>
                <button
                  type="button"
                  className="btn btn-sm btn-outline-danger w-100 px-0"
                  aria-label={t('common.delete')}
                  title={t('common.delete')}
                  onClick={() => setMapping((list) => list.filter((_, j) => j !== i))}
                >
                  <span aria-hidden="true">✕</span>
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </ModalDialog>
  );
}

export default memo(LineMappingModal);
