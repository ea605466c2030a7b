// The public display pages in Chromium: they dial the hub's fixed port 21000 on the
// host that served them; here that dial, whatever its host, is sent on to the test hub,
// and every address the page dialed is kept for the test to read.
import { WAIT_MS, openBrowser } from './browser.mjs';

/** Opens `url` at `viewport`; `clockTime` installs a controllable clock first. */
export async function openDisplayPage(url, { hubPort, viewport, clockTime } = {}) {
  const browser = await openBrowser();
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.addInitScript((port) => {
    window.__dialed = [];
    const NativeSocket = window.WebSocket;
    window.WebSocket = class extends NativeSocket {
      constructor(address, protocols) {
        window.__dialed.push(address);
        super(address.replace(/^ws:\/\/[^/]+:21000/, `ws://127.0.0.1:${port}`), protocols);
      }
    };
  }, hubPort);
  if (clockTime !== undefined) await page.clock.install({ time: clockTime });
  await page.goto(url);
  return {
    browser,
    page,
    dialed: () => page.evaluate(() => window.__dialed.slice()),
  };
}

/** Waits until the element with the test id shows exactly `text`. */
export async function waitText(page, testId, text, timeout = WAIT_MS) {
  try {
    await page.waitForFunction(
      ([id, want]) => document.querySelector(`[data-testid="${id}"]`)?.textContent === want,
      [testId, text],
      { timeout },
    );
  } catch (error) {
    const seen = await page.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent, testId);
    throw new Error(`${testId}: wanted ${JSON.stringify(text)}, shows ${JSON.stringify(seen)}`, { cause: error });
  }
}

/** The text of every element with the test id, in document order. */
export const textsOf = (page, ...testIds) => page.evaluate(
  (ids) => ids.map((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null),
  testIds,
);
