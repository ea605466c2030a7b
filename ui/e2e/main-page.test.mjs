// The built main page in Chromium, served by the program's HTTP server, talking to the
// program's hub; the shell's command bridge is a stand-in that records and answers.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import WebSocket from 'ws';
import { WAIT_MS, openBrowser } from './support/browser.mjs';
import {
  deadPort, screenshotDir, serversForFile, startServers,
} from './support/servers.mjs';
import { installStandIn } from './support/standIn.mjs';

const PORTS = ['COM3 [BUSY] · FT232R USB UART', 'COM4', '/dev/ttyUSB0 · USB'];
const DEFAULT_MAPPING = [
  { source: '1', mapped: 'A' }, { source: '2', mapped: 'A' }, { source: '3', mapped: '1' },
  { source: '4', mapped: '2' }, { source: '5', mapped: '3' },
];

const servers = serversForFile();
let browser;
afterEach(async () => {
  await browser?.close();
  browser = null;
});

/** A fresh browser on the main page; `stored` seeds local storage keys that are absent. */
async function openMainPage({ answers = {}, stored = {}, hubPort = servers.hubPort, baseUrl = servers.baseUrl, locale, fixedTime } = {}) {
  browser = await openBrowser({ locale });
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  const standIn = await installStandIn(page, {
    hubPort,
    answers: { list_serial_ports: PORTS, serve_start: servers?.httpPort ?? 8080, ...answers },
  });
  await page.addInitScript((seed) => {
    for (const [key, value] of Object.entries(seed)) {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    }
  }, stored);
  if (fixedTime) await page.clock.setFixedTime(fixedTime);
  await page.goto(baseUrl);
  return { page, standIn };
}

const shot = (page, name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });
const badgeIsGreen = (page, id) =>
  page.getByTestId(id).evaluate((el) => el.classList.contains('text-bg-success'));
const waitBadge = (page, id, green) => page.waitForFunction(
  ([testId, want]) => document.querySelector(`[data-testid="${testId}"]`)?.classList.contains(want ? 'text-bg-success' : 'text-bg-danger'),
  [id, green],
);

function hubClient(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

async function until(check, what, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('main page', () => {
  it('mounts: serve_start, the stored mapping, the port list, then one hub socket', async () => {
    const { page, standIn } = await openMainPage();
    await waitBadge(page, 'ws-badge', true);
    // Once the ports are listed, the page asks whether a connector still runs (a page
    // loaded again after its web process died).
    await until(() => standIn.commands().includes('connector_status'), 'connector_status');
    assert.deepEqual(await standIn.events(), [
      'cmd serve_start', 'cmd set_mapping', 'cmd list_serial_ports', 'socket ws://localhost:21000/',
      'cmd list_serial_ports', 'cmd connector_status',
    ]);
    assert.deepEqual(standIn.calls[1].args, { entries: DEFAULT_MAPPING });
    const options = await page.locator('#device-port option').evaluateAll(
      (els) => els.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['', '— Select —'], ['COM3', 'COM3'], ['COM4', 'COM4'], ['ttyUSB0', 'ttyUSB0'],
    ]);
    assert.equal(await badgeIsGreen(page, 'serial-badge'), false);
    assert.equal(await page.getByTestId('rt-badge').textContent(), '—');
    await shot(page, 'main-en');
  });

  it('follows the hub: running time on the badge, and red with "—" once the hub is gone', async () => {
    const own = await startServers();
    try {
      const { page } = await openMainPage({ hubPort: own.hubPort, baseUrl: own.baseUrl });
      await waitBadge(page, 'ws-badge', true);
      const client = await hubClient(own.hubUrl);
      client.send(JSON.stringify({ type: 'runningTime', payload: { time: '12:34:56.789', ticks: Date.UTC(2026, 0, 1, 12, 34, 56, 789) } }));
      await page.getByTestId('rt-badge').filter({ hasText: '12:34:56.789' }).waitFor();
      client.send('not json');
      client.send(JSON.stringify({ type: 'runningTime', payload: { time: '12:34:56.799', ticks: 1 } }));
      await page.getByTestId('rt-badge').filter({ hasText: '12:34:56.799' }).waitFor();
      await shot(page, 'main-running-time');
      client.close();
      await own.stop();
      await waitBadge(page, 'ws-badge', false);
      assert.equal(await page.getByTestId('rt-badge').textContent(), '—');
    } finally {
      await own.stop();
    }
  });

  it('keeps the WS badge red when no hub listens', async () => {
    const dead = await deadPort();
    try {
      const { page, standIn } = await openMainPage({ hubPort: dead.port });
      await standIn.socketClosed();
      assert.equal(await badgeIsGreen(page, 'ws-badge'), false);
      assert.equal((await standIn.events()).filter((e) => e.startsWith('socket')).length, 1);
    } finally {
      await dead.close();
    }
  });

  it('connects with the FDS binary set-up in order, then disconnects', async () => {
    // Local 2026-01-01 12:34:56 in Brussels.
    const { page, standIn } = await openMainPage({ fixedTime: new Date('2026-01-01T11:34:56Z') });
    await page.selectOption('#device-port', 'COM3');
    await page.getByTestId('connect').click();
    await until(() => standIn.writes().length === 13, 'the set-up frames');
    assert.deepEqual(standIn.calls.find((c) => c.cmd === 'start_connector').args, { port: 'COM3' });
    assert.ok(!standIn.commands().includes('serial_set_signal'));
    assert.deepEqual(standIn.writes(), [
      '10 02 01 00 02 3C 00 01 10 03 C3 40',
      '10 02 02 00 02 3D 02 10 03 8C 43',
      '10 02 03 00 02 29 01 02 00 00 00 00 00 00 10 03 BF 31',
      '10 02 04 00 02 2B 03 04 05 06 07 08 00 00 10 03 6B 52',
      '10 02 05 00 03 29 10 03 43 31',
      '10 02 06 00 03 2B 10 03 49 34',
      '10 02 07 00 0A 00 F0 B0 00 00 00 00 AB 23 00 00 02 10 03 00 81',
      '10 02 00 02 03 10 10 00 10 03 5C 23',
      '10 02 01 02 03 10 10 01 10 03 5D 24',
      '10 02 02 02 03 10 10 02 10 03 5E 25',
      '10 02 03 02 03 10 10 03 10 03 5F 26',
      '10 02 04 02 03 10 10 04 10 03 60 27',
      '10 02 05 02 03 10 10 05 10 03 61 28',
    ]);
    await waitBadge(page, 'serial-badge', true);
    assert.equal(await page.locator('#device-port').isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Apply now' }).isEnabled(), true);
    await shot(page, 'main-connected');

    // "Apply now" shares the page's sequence counter with the connect flow.
    await page.selectOption('#protocol-protocol', 'usb_alge');
    await page.getByRole('button', { name: 'Apply now' }).click();
    await until(() => standIn.writes().length === 16, '"Apply now" frames');
    assert.deepEqual(standIn.writes().slice(13).map((f) => f.slice(0, 23)), [
      '10 02 08 00 02 3C 00 03', '10 02 09 00 02 3D 01 10', '10 02 0A 00 0A 00 F0 B0',
    ]);

    await page.getByTestId('disconnect').click();
    await waitBadge(page, 'serial-badge', false);
    assert.equal(standIn.commands().at(-1), 'stop_connector');
    assert.equal(await page.locator('#device-port').isDisabled(), false);
    assert.equal(await page.getByRole('button', { name: 'Apply now' }).isDisabled(), true);
  });

  it('turns "DTR on connect" off for good when the port refuses DTR, and still sets up', async () => {
    const { page, standIn } = await openMainPage({
      stored: { dtrOnConnect: '1' },
      answers: { serial_set_signal: () => { throw 'Inappropriate ioctl for device'; } },
    });
    const dtr = page.getByRole('switch', { name: 'DTR on connect' });
    assert.equal(await dtr.isChecked(), true);
    await page.selectOption('#device-port', 'COM4');
    await page.getByTestId('connect').click();
    await until(() => standIn.writes().length === 13, 'the set-up frames');
    assert.deepEqual(standIn.commands().filter((c) => c !== 'connector_status').slice(4, 6),
      ['start_connector', 'serial_set_signal']);
    assert.equal(await dtr.isChecked(), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('dtrOnConnect')), '0');
    await page.reload();
    assert.equal(await page.getByRole('switch', { name: 'DTR on connect' }).isChecked(), false);
  });

  it('stays disconnected when the connector is refused', async () => {
    const { page, standIn } = await openMainPage({
      answers: { start_connector: () => { throw 'Connector déjà en cours d\'exécution'; } },
    });
    await page.selectOption('#device-port', 'COM4');
    await page.getByTestId('connect').click();
    await standIn.answered('start_connector');
    assert.equal(await badgeIsGreen(page, 'serial-badge'), false);
    assert.deepEqual(standIn.writes(), []);
  });

  it('starts in the browser\'s language, switches at once, and starts again in the choice', async () => {
    const { page } = await openMainPage({ locale: 'nl-BE' });
    await page.getByText('Nalvo-verbinding').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Nederlands' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('lang')), null);
    await shot(page, 'main-nl');

    await page.getByRole('button', { name: 'Français' }).click();
    await page.getByText('Connection Nalvo').waitFor();
    assert.equal(await page.getByTestId('connect').isDisabled(), true);
    assert.equal(await page.getByTestId('connect').textContent(), 'Connecter');
    assert.equal(await page.getByText('Mode protocole Nalvo').isVisible(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'fr');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

    await page.reload();
    await page.getByText('Connection Nalvo').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Français' }).getAttribute('aria-pressed'), 'true');
    await shot(page, 'main-fr');
  });

  it('shows the main page only at "/"', async () => {
    const { page } = await openMainPage();
    for (const hash of ['#/scoreboard', '#/timekeeping', '#/nowhere']) {
      // From the main page each time, so that the badge has to go for the wait to end.
      await page.goto(servers.baseUrl);
      await page.getByTestId('ws-badge').waitFor();
      await page.goto(`${servers.baseUrl}${hash}`);
      await page.getByTestId('ws-badge').waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('ws-badge').count(), 0, hash);
    }
    const response = await page.goto(`${servers.baseUrl}timekeeping.html`);
    assert.equal(response.status(), 200);
    assert.equal(await page.title(), 'Timekeeping');
  });
});
