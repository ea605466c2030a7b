export const HUB_PORT = 21000;

/** The main window's hub address. */
export const MAIN_HUB_URL = `ws://localhost:${HUB_PORT}/`;

/** The hub on the host that served the page: pages opened in a browser follow their server. */
export function wsUrl() {
  return `ws://${window.location.hostname}:${HUB_PORT}/`;
}

/**
 * The hub of a page that can also be opened as a file: a file has no host, and the hub
 * is then taken to be on this computer.
 */
export function pageHubUrl() {
  return window.location.hostname ? wsUrl() : `ws://localhost:${HUB_PORT}`;
}
