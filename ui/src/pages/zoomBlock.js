// The window has a fixed size: Ctrl+wheel and the zoom keys would only break the layout.
const ZOOM_KEYS = new Set(['+', '-', '=', '0']);

/** Installs the zoom block on a window; returns the function that removes it. */
export function installZoomBlock(target = window) {
  const onWheel = (event) => {
    if (event.ctrlKey) event.preventDefault();
  };
  const onKeyDown = (event) => {
    if ((event.ctrlKey || event.metaKey) && ZOOM_KEYS.has(event.key)) event.preventDefault();
  };
  target.addEventListener('wheel', onWheel, { passive: false });
  target.addEventListener('keydown', onKeyDown);
  return () => {
    target.removeEventListener('wheel', onWheel);
    target.removeEventListener('keydown', onKeyDown);
  };
}
