// The main page in a fresh browser, its commands answered by the stand-in; a command
// given in `backEnd` goes on to the harness's real command path instead.
import { join } from 'node:path';
import WebSocket from 'ws';
import { openBrowser } from './browser.mjs';
import { screenshotDir } from './servers.mjs';
import { ReplyText, installStandIn } from './standIn.mjs';

export async function openMainPage(servers, { answers = {}, backEnd = [], stored = {}, locale } = {}) {
  const browser = await openBrowser({ locale });
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  const forwarded = Object.fromEntries(backEnd.map((cmd) => [
    cmd, async (args) => new ReplyText(await servers.callForText(cmd, args))]));
  const standIn = await installStandIn(page, {
    hubPort: servers.hubPort,
    answers: { list_serial_ports: [], serve_start: servers.httpPort, ...answers, ...forwarded },
  });
  await page.addInitScript((seed) => {
    for (const [key, value] of Object.entries(seed)) {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    }
  }, stored);
  await page.goto(servers.baseUrl);
  await page.waitForFunction(() => document.querySelector('[data-testid="ws-badge"]')?.classList.contains('text-bg-success'));
  return { browser, page, standIn };
}

export const shot = (page, name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });

/** A WebSocket client of the hub, like the competition software. */
export function hubClient(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.once('open', () => resolve({
      socket,
      send: (type, payload) => socket.send(JSON.stringify({ type, payload })),
      close: () => socket.close(),
    }));
    socket.once('error', reject);
  });
}
