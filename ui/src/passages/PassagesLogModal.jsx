import { memo, useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import { useVirtualizer } from '@tanstack/react-virtual';
import { invoke } from '../invoke.js';
import ModalDialog from '../pages/ModalDialog.jsx';
import { valueText } from '../display/valueText.js';
import { EMPTY_CALCULATOR, calculatorReducer, passageRows } from './passageLog.js';
import './passages.css';

export const POLL_PERIOD_MS = 500;

const orDash = (v) => (v === null || v === undefined || v === '' ? '—' : valueText(v));

// Rows out of sight are not drawn: a show day's log holds thousands of passages, and a
// poll that brings one more must not lay out every row again. Each drawn row is
// measured, so a long rider name that wraps keeps its height.
const ROW_HEIGHT_ESTIMATE = 75; // two lines and the buttons, as drawn in the window
const OVERSCAN_ROWS = 8;
const SCROLL_HEIGHT = 360;

// A row's time stamp goes to the calculator's Start or Finish field.
const COPY_TO = ['toStart', 'toFinish'];

const PassageRow = memo(function PassageRow({ index, measure, timeTicks, time, node, rider, horse, labels, dispatch }) {
  return (
    <tr ref={measure} data-index={index} aria-rowindex={index + 2}>
      <td>
        <div className="d-flex justify-content-between align-items-center">
          <span className="font-monospace">{valueText(time)}</span>
          <span className="small">
            {labels.equipeNode} <span className="badge text-bg-secondary"> {valueText(node)}</span>
          </span>
        </div>
        <div className="d-flex justify-content-between align-items-end">
          <span className="small text-secondary">{orDash(rider)}<br />{orDash(horse)}</span>
          <span className="d-flex gap-1">
            {COPY_TO.map((type) => (
              <button
                key={type}
                type="button"
                className="btn btn-sm btn-outline-info py-0"
                onClick={() => dispatch({ type, timeTicks })}
              >
                {labels[type]}
              </button>
            ))}
          </span>
        </div>
      </td>
    </tr>
  );
});

const Spacer = ({ height }) => (height > 0 ? (
  <tr aria-hidden="true" style={{ height }}><td className="p-0 border-0" /></tr>
) : null);

// Redrawn only when a poll brings a new list; each drawn row only when its entry changed.
const PassageTable = memo(function PassageTable({ list, dispatch }) {
  const { t, i18n } = useTranslation();
  const scroller = useRef(null);
  const rows = useMemo(() => passageRows(list), [list]);
  const labels = useMemo(() => ({
    equipeNode: t('logModal.equipeNode'),
    toStart: t('logModal.toStart', '→ Départ'),
    toFinish: t('logModal.toFinish', '→ Arrivée'),
  }), [t, i18n.language]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT_ESTIMATE,
    overscan: OVERSCAN_ROWS,
    initialRect: { width: 0, height: SCROLL_HEIGHT },
  });
  const items = virtualizer.getVirtualItems();
  const above = items.length > 0 ? items[0].start : 0;
  const below = items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <div className="passage-scroll" ref={scroller}>
      <table className="table table-dark table-sm mb-0" aria-rowcount={rows.length + 1}>
        <thead className="sticky-top"><tr><th aria-label="" /></tr></thead>
        <tbody data-testid="passage-rows">
          {list.length === 0 ? (
            <tr><td className="text-center text-secondary">{t('logModal.empty')}</td></tr>
          ) : (
            <>
              <Spacer height={above} />
              {items.map(({ index, key }) => {
                const p = rows[index].payload;
                return (
                  <PassageRow
                    key={key}
                    index={index}
                    measure={virtualizer.measureElement}
                    timeTicks={p.timeTicks}
                    time={p.time}
                    node={p.node}
                    rider={p.rider}
                    horse={p.horse}
                    labels={labels}
                    dispatch={dispatch}
                  />
                );
              })}
              <Spacer height={below} />
            </>
          )}
        </tbody>
      </table>
    </div>
  );
});

function CalculatorField({ id, label, placeholder, value, onType }) {
  return (
    <div className="col-6 col-sm-4">
      <label className="form-label small mb-0" htmlFor={id}>{label}</label>
      <input
        id={id}
        className="form-control form-control-sm font-monospace"
        inputMode="numeric"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onType(e.target.value)}
      />
    </div>
  );
}

const Calculator = memo(function Calculator({ calc, dispatch }) {
  const { t } = useTranslation();
  return (
    <div className="card mb-2">
      <div className="card-body p-2 row g-2 align-items-end">
        {/* At the window's width the two fields share the first line and the buttons go
            below: three columns would cut the placeholders. */}
        <CalculatorField
          id="calc-start"
          label={t('logModal.departLabel')}
          placeholder={t('logModal.departPlaceholder')}
          value={calc.start}
          onType={(text) => dispatch({ type: 'typeStart', text })}
        />
        <CalculatorField
          id="calc-finish"
          label={t('logModal.arriveeLabel')}
          placeholder={t('logModal.arriveePlaceholder')}
          value={calc.finish}
          onType={(text) => dispatch({ type: 'typeFinish', text })}
        />
        <div className="col-12 col-sm-4 d-flex flex-wrap gap-1">
          <button type="button" className="btn btn-sm btn-primary" onClick={() => dispatch({ type: 'calculate' })}>
            {t('calc.calculate')}
          </button>
          <button type="button" className="btn btn-sm btn-outline-secondary" onClick={() => dispatch({ type: 'swap' })}>
            {t('calc.swap')}
          </button>
          <button type="button" className="btn btn-sm btn-outline-secondary" onClick={() => dispatch({ type: 'reset' })}>
            {t('calc.reset')}
          </button>
          {calc.delta !== null && (
            <span className="badge text-bg-info align-self-center" data-testid="calc-delta">
              {t('calc.delta', { value: calc.delta })}
            </span>
          )}
        </div>
      </div>
    </div>
  );
});

/**
 * The back end's passage log with the start/finish calculator. The dialog shows once
 * the first get_event_log answers (a refusal keeps it closed) and then polls every
 * 500 ms; the list and the calculator outlive the dialog.
 */
function PassagesLogModal({ open, onClose }) {
  const { t } = useTranslation();
  const [list, setList] = useState([]);
  const [shown, setShown] = useState(false);
  const [calc, dispatch] = useReducer(calculatorReducer, EMPTY_CALCULATOR);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  // Any answer replaces the list, even one that arrives after closing: the last wins.
  const take = useCallback((value) => {
    if (Array.isArray(value)) setList(value);
  }, []);

  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    invoke('get_event_log').then(
      (value) => {
        take(value);
        if (current) setShown(true);
      },
      () => {
        if (current) close.current();
      },
    );
    return () => {
      current = false;
      setShown(false);
    };
  }, [open, take]);

  useEffect(() => {
    if (!open || !shown) return undefined;
    const poll = () => invoke('get_event_log').then(take, (error) => console.debug('get_event_log error:', error));
    poll();
    const timer = setInterval(poll, POLL_PERIOD_MS);
    return () => clearInterval(timer);
  }, [open, shown, take]);

  const clear = () => {
    invoke('clear_event_log').catch((error) => console.debug('clear_event_log error:', error));
    setList([]);
    dispatch({ type: 'reset' });
  };

  if (!open || !shown) return null;
  return (
    <ModalDialog
      titleId="log-dialog-title"
      title={t('logModal.title')}
      size="modal-xl"
      actions={(
        <>
          <button type="button" className="btn btn-sm btn-outline-warning" onClick={clear}>{t('common.clear')}</button>
          <button type="button" className="btn btn-sm btn-light" onClick={onClose}>{t('common.close')}</button>
        </>
      )}
      bodyClassName="p-2"
    >
      <Calculator calc={calc} dispatch={dispatch} />
      <PassageTable list={list} dispatch={dispatch} />
    </ModalDialog>
  );
}

export default memo(PassagesLogModal);
