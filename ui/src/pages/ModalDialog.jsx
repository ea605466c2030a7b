// The toolkit's modal, drawn by React alone (no toolkit script runs in the page): it
// shows while the component is drawn. Closing is each dialog's own business.

/**
 * A centred dark dialog over a backdrop, named by its title. `actions` stand at the
 * header's right, `footer` (when given) below the body; `layer` ({backdrop, dialog}
 * styles) lifts the two above another dialog.
 */
export default function ModalDialog({
  titleId, title, size, layer, actions, bodyClassName, footer, children,
}) {
  return (
    <>
      <div className="modal-backdrop show" style={layer?.backdrop} />
      <div
        className="modal d-block"
        style={layer?.dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div className={`modal-dialog ${size} modal-dialog-centered`}>
          <div className="modal-content">
            <div className="modal-header py-2 gap-2">
              <h5 id={titleId} className="modal-title me-auto">{title}</h5>
              {actions}
            </div>
            <div className={`modal-body ${bodyClassName}`}>{children}</div>
            {footer && <div className="modal-footer justify-content-between">{footer}</div>}
          </div>
        </div>
      </div>
    </>
  );
}
