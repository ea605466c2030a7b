// The output card of the built main page in Chromium: its panel batches go through the
// program's real panel_write_frames (the harness's command path) to a socat
// pseudo-terminal that the test reads; the browser types probe the program's real HTTP
// server and steer the scoreboard over the real hub.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, openSync, closeSync, read } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { openBrowser } from './support/browser.mjs';
import { screenshotDir, startServers } from './support/servers.mjs';
import { installStandIn } from './support/standIn.mjs';

let servers;
let browser;
const cleanups = [];
before(async () => {
  await mkdir(screenshotDir, { recursive: true });
  servers = await startServers();
});
after(async () => {
  await servers?.stop();
});
afterEach(async () => {
  await browser?.close();
  browser = null;
  while (cleanups.length) await cleanups.pop()();
});

async function until(check, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A socat pty pair; `received()` is what reached the panel's end so far. */
async function ptyPair() {
  const dir = await mkdtemp(join(tmpdir(), 'valdrin-panel-'));
  const dev = join(dir, 'dev');
  const peer = join(dir, 'peer');
  const socat = spawn('socat', [`pty,raw,echo=0,link=${dev}`, `pty,raw,echo=0,link=${peer}`], { stdio: 'ignore' });
  await until(() => existsSync(dev) && existsSync(peer), 'the pty pair');
  const fd = openSync(peer, 'r+');
  let bytes = Buffer.alloc(0);
  let open = true;
  const pump = () => read(fd, Buffer.alloc(4096), 0, 4096, null, (error, n, chunk) => {
    if (error || !open) return;
    bytes = Buffer.concat([bytes, chunk.subarray(0, n)]);
    pump();
  });
  pump();
  cleanups.push(async () => {
    open = false;
    socat.kill();
    await new Promise((r) => socat.once('exit', r));
    try { closeSync(fd); } catch { /* already gone */ }
    await rm(dir, { recursive: true, force: true });
  });
  return { dev, received: () => bytes };
}

function hubClient() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(servers.hubUrl);
    const texts = [];
    socket.on('message', (data) => texts.push(String(data)));
    socket.once('open', () => resolve({ socket, texts }));
    socket.once('error', reject);
    cleanups.push(async () => socket.close());
  });
}

/** The main page; list_serial_ports, panel_write_frames and serve_start answered by the program. */
async function openPage(extraAnswers = {}) {
  browser = await openBrowser();
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  const standIn = await installStandIn(page, {
    hubPort: servers.hubPort,
    answers: {
      serve_start: servers.httpPort,
      panel_write_frames: (args) => servers.call('panel_write_frames', args),
      ...extraAnswers,
    },
  });
  await page.goto(servers.baseUrl);
  await page.getByTestId('ws-badge').and(page.locator('.text-bg-success')).waitFor();
  return { page, standIn };
}

const mled = (line, text) => Buffer.from(`\x02${line} ${text}\n`, 'utf8');

describe('output card', () => {
  it('"FDS MLED": every line on Connect, then the changed lines as a hub client changes the rider', async () => {
    const panel = await ptyPair();
    const { page } = await openPage({ list_serial_ports: [`${panel.dev} · USB`, '/dev/ttyS9 [BUSY]'] });
    const hub = await hubClient();
    await page.selectOption('#panel-port', panel.dev);
    assert.equal(await page.locator('#panel-port option[value="/dev/ttyS9"]').isDisabled(), true);
    await page.getByTestId('panel-connect').click();
    const first = Buffer.concat([1, 2, 3, 4, 6, 7, 8, 9].map((line) => mled(line, '')));
    await until(() => panel.received().length >= first.length, 'the first batch');
    assert.deepEqual(panel.received(), first);

    hub.socket.send(JSON.stringify({
      type: 'output',
      payload: { startNo: 21, rider: 'Élodie Marchal', time: 74.02, faults: 0, totalFaults: 4, rank: 1 },
    }));
    const second = Buffer.concat([mled(1, '74.02'), mled(2, '4 (0)'), mled(3, '21'), mled(6, 'Élodie Marchal'), mled(7, '1')]);
    await until(() => panel.received().length >= first.length + second.length, 'the second batch');
    assert.deepEqual(panel.received().subarray(first.length), second);
    await page.getByTestId('output-panel').screenshot({ path: join(screenshotDir, 'output-mled-connected.png') });
    await page.screenshot({ path: join(screenshotDir, 'output-card.png') });
  });

  it('"TAG Modulo": line 1 steps at every 10th render of the page, the renders of pulses included', async () => {
    const panel = await ptyPair();
    const { page } = await openPage({ list_serial_ports: [`${panel.dev} · USB`] });
    const hub = await hubClient();
    hub.socket.send(JSON.stringify({ type: 'output', payload: { startNo: 1, rider: 'Abcdefghijklmnopqrstuvwxyz' } }));
    await page.getByTestId('rider-name').filter({ hasText: 'Abcdefghijklmnopqrstuvwxyz' }).waitFor();
    await page.selectOption('#panel-type', 'TAG Modulo');
    await page.selectOption('#panel-port', panel.dev);
    await page.getByTestId('panel-connect').click();
    const line1 = () => panel.received().toString('utf8').split('\n').filter((f) => f.startsWith('\x0213'));
    await until(() => line1().length === 1, 'the first batch');
    const renders = () => page.evaluate(() => window.valdrinRenderCounts.main);
    const before = await renders();
    // No running time here: only the pulses, each lighting the reflector's line A, make
    // the page render. The 500 ms timer alone would step once in 5 s.
    for (let i = 0; i < 100; i += 1) {
      hub.socket.send(JSON.stringify({ type: 'pulse', payload: { node: 'A', timeTicks: 36_000_000 + i * 20 } }));
      await new Promise((r) => setTimeout(r, 20));
    }
    const rendered = (await renders()) - before;
    assert.ok(rendered >= 50, `only ${rendered} renders for 100 pulses`);
    await until(() => line1().length - 1 >= Math.floor(rendered / 10) - 1, `${Math.floor(rendered / 10)} steps of line 1`);
    const s = '1 Abcdefghijklmnopqrstuvwxyz    ';
    assert.deepEqual(line1().slice(0, 4), [0, 1, 2, 3].map((p) => `\x0213${s.slice(p, p + 20)}`));
  });

  it('Window opens the scoreboard after a real health probe and then steers it; LED Scoreboard opens the board', async () => {
    const { page, standIn } = await openPage();
    const hub = await hubClient();
    await page.selectOption('#panel-type', 'Window');
    await page.selectOption('#panel-mode', 'blank');
    await page.getByTestId('panel-open').click();
    await until(() => standIn.commands().includes('open_in_browser'), 'open_in_browser');
    assert.deepEqual(standIn.calls.find((c) => c.cmd === 'open_in_browser').args,
      { url: `http://127.0.0.1:${servers.httpPort}/#/scoreboard` });
    const controls = () => hub.texts.filter((t) => t.includes('"panelControl"'));
    await until(() => controls().length === 2, 'two panelControl messages');
    assert.deepEqual(controls(), Array(2).fill('{"type":"panelControl","payload":{"mode":"blank"}}'));
    const opens = standIn.commands().filter((c) => c === 'serve_start' || c === 'open_in_browser');
    assert.deepEqual(opens, ['serve_start', 'serve_start', 'open_in_browser']);

    await page.selectOption('#panel-type', 'LED Scoreboard');
    assert.equal(await page.locator('#panel-mode').count(), 0);
    await page.getByTestId('panel-open').click();
    await until(() => standIn.commands().filter((c) => c === 'open_in_browser').length === 2, 'the second open');
    assert.deepEqual(standIn.calls.filter((c) => c.cmd === 'open_in_browser')[1].args,
      { url: `http://127.0.0.1:${servers.httpPort}/timekeeping.html` });
    await page.screenshot({ path: join(screenshotDir, 'output-led-scoreboard.png') });
  });
});
