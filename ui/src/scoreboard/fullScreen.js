/** Leaves full screen when the document is in it, else asks for it on the whole document. */
export function toggleFullScreen(doc = document) {
  const request = doc.fullscreenElement ? doc.exitFullscreen() : doc.documentElement.requestFullscreen();
  // A refused request (no user gesture, a browser that forbids it) changes nothing.
  Promise.resolve(request).catch(() => {});
}

/** "f" (either case) and a double click toggle full screen; returns the function that removes both. */
export function installFullScreenToggle(target = window, doc = document) {
  const onKeyDown = (event) => {
    if (typeof event.key === 'string' && event.key.toLowerCase() === 'f') toggleFullScreen(doc);
  };
  const onDoubleClick = () => toggleFullScreen(doc);
  target.addEventListener('keydown', onKeyDown);
  target.addEventListener('dblclick', onDoubleClick);
  return () => {
    target.removeEventListener('keydown', onKeyDown);
    target.removeEventListener('dblclick', onDoubleClick);
  };
}
