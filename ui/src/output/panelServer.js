// Opening the scoreboard page and the timekeeping board in a browser: the program's
// web server must answer first, then the desktop's browser, a window of the web view
// or, at last, the clipboard takes the address.
import { invoke } from '../invoke.js';

export const HEALTH_TRIES = 10;
export const HEALTH_PAUSE_MS = 80;

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

/** The web server's port once its health route answers; rejects otherwise. */
export async function ensurePanelServer({ call = invoke, fetchImpl = (...a) => fetch(...a), sleep = pause } = {}) {
  const port = await call('serve_start');
  for (let attempt = 0; attempt < HEALTH_TRIES; attempt += 1) {
    try {
      const response = await fetchImpl(`http://127.0.0.1:${port}/api/health`, { cache: 'no-store' });
      if (response.ok) return port;
    } catch {
      // A refused connection is one more failed try.
    }
    await sleep(HEALTH_PAUSE_MS);
  }
  throw new Error(`the web server on port ${port} does not answer on /api/health`);
}

/** Opens url somewhere; never fails. */
export async function openExternalUrl(url, { call = invoke, win = window } = {}) {
  try {
    await call('open_in_browser', { url });
    return;
  } catch {
    // No default browser: try the web view itself.
  }
  try {
    win.open(url, '_blank', 'noopener,noreferrer');
    return;
  } catch {
    // Opening windows refused: leave the address where the operator can paste it.
  }
  try {
    await win.navigator.clipboard.writeText(url);
  } catch {
    // Nothing more to try.
  }
}

/** The address of the page a browser panel type shows. */
export function panelPageUrl(port, page) {
  return `http://127.0.0.1:${port}${page}`;
}
