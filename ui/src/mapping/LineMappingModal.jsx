import { memo } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import RichText from '../i18n/RichText.jsx';
import { DEFAULT_LINE_MAPPING } from './lineMapping.js';
import './mapping.css';

// Above the passage log dialog, which uses the toolkit's own layers.
const BACKDROP_LAYER = { zIndex: 1060 };
const DIALOG_LAYER = { zIndex: 1065 };

const replaceAt = (list, index, patch) => list.map((e, i) => (i === index ? { ...e, ...patch } : e));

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
  return (
    <>
      <div className="modal-backdrop show" style={BACKDROP_LAYER} />
      <div
        className="modal d-block"
        style={DIALOG_LAYER}
        role="dialog"
        aria-modal="true"
        aria-labelledby="mapping-dialog-title"
        tabIndex={-1}
      >
        <div className="modal-dialog modal-lg modal-dialog-centered">
          <div className="modal-content">
            <div className="modal-header py-2">
              <h5 id="mapping-dialog-title" className="modal-title">{t('configModal.title')}</h5>
              <button type="button" className="btn-close btn-close-white" aria-label={t('common.close')} onClick={closeUnsaved} />
            </div>
            <div className="modal-body px-2">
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
                      <td>
                        <input
                          className="form-control form-control-sm"
                          aria-label={`${t('configModal.signalSource')} ${i + 1}`}
                          placeholder={t('configModal.sourcePlaceholder')}
                          value={entry.source}
                          onChange={(e) => {
                            const source = e.target.value;
                            setMapping((list) => replaceAt(list, i, { source }));
                          }}
                        />
                      </td>
                      <td>
                        <input
                          className="form-control form-control-sm"
                          aria-label={`${t('configModal.node')} ${i + 1}`}
                          placeholder={t('configModal.nodePlaceholder')}
                          value={entry.mapped}
                          onChange={(e) => {
                            const mapped = e.target.value;
                            setMapping((list) => replaceAt(list, i, { mapped }));
                          }}
                        />
                      </td>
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
            </div>
            <div className="modal-footer justify-content-between">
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
            </div>
          </div>
        </div>
      </div>
    </>
  );
}

export default memo(LineMappingModal);
