export const HUB_PORT = 21000;

/** The main window's hub address. */
export const MAIN_HUB_URL = `ws://localhost:${HUB_PORT}/`;

/** The hub on the host that served the page: pages opened in a browser follow their server. */
export function wsUrl() {
  return `ws://${window.location.hostname}:${HUB_PORT}/`;
}
