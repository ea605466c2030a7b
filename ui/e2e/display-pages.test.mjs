// The scoreboard page and the timekeeping board, built and served by the program's
// HTTP server, following what a WebSocket client publishes on the program's hub.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import WebSocket from 'ws';
import { WAIT_MS } from './support/browser.mjs';
import { screenshotDir, startServers } from './support/servers.mjs';
import { openDisplayPage, textsOf, waitText } from './support/displayPage.mjs';

const FULL_HD = { width: 1920, height: 1080 };
const HALF = { width: 960, height: 540 };
const T0 = new Date('2026-05-01T10:00:00Z').getTime();

let servers;
let hub;
let opened;
before(async () => {
  await mkdir(screenshotDir, { recursive: true });
  servers = await startServers();
  hub = await new Promise((resolve, reject) => {
    const socket = new WebSocket(servers.hubUrl);
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
});
after(async () => {
  hub?.close();
  await servers?.stop();
});
afterEach(async () => {
  await opened?.browser.close();
  opened = null;
});

const publish = (type, payload) => hub.send(JSON.stringify({ type, payload }));
const shot = (page, name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });

async function open(path, viewport, clockTime) {
  opened = await openDisplayPage(servers.baseUrl + path, { hubPort: servers.hubPort, viewport, clockTime });
  return opened;
}

const stageBox = (page) => page.getByTestId('scoreboard-stage').boundingBox();
const scoreboardColumns = (page) => textsOf(page, 'scoreboard-time', 'scoreboard-penalty', 'scoreboard-rank');
const boardColumns = (page) => textsOf(page, 'board-time', 'board-pen', 'board-rank');

describe('scoreboard page', () => {
  for (const [viewport, scale] of [[FULL_HD, 1], [HALF, 0.5]]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`at ${size} follows outputs, the running time and the mode`, async () => {
      const { page, dialed } = await open('#/scoreboard', viewport, T0);
      await waitText(page, 'scoreboard-status', 'WS connected • Mode: timekeeping');
      await page.clock.pauseAt(T0 + 60_000);
      assert.deepEqual(await dialed(), ['ws://127.0.0.1:21000/']);
      const box = await stageBox(page);
      assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, 1920 * scale, 1080 * scale]);
      assert.deepEqual(await scoreboardColumns(page), ['0.00', '0', 'Rank: —']);

      publish('output', { countDown: true, countDownValue: 30, startNo: 12, rider: 'Anna Berg', horse: 'Bolt du Moor', rank: 3 });
      await waitText(page, 'scoreboard-time', '30.0');
      assert.deepEqual(await textsOf(page, 'scoreboard-startno', 'scoreboard-rider', 'scoreboard-horse'), ['12', 'Anna Berg', 'Bolt du Moor']);
      await page.clock.runFor(1000);
      await waitText(page, 'scoreboard-time', '29.0');
      await page.clock.runFor(200);
      await waitText(page, 'scoreboard-time', '28.8');
      assert.deepEqual(await scoreboardColumns(page), ['28.8', '0', 'Rank: 3']);
      await shot(page, `scoreboard-${size}-countdown`);
      await page.clock.runFor(40_000);
      await waitText(page, 'scoreboard-time', '0.0');

      publish('output', { countDown: true, countDownValue: 'abc' });
      await waitText(page, 'scoreboard-time', '45.0');

      publish('output', { running: true, time: '12.3', faults: 4, totalFaults: 8 });
      await waitText(page, 'scoreboard-time', '12.3');
      await page.clock.runFor(500);
      await waitText(page, 'scoreboard-time', '12.8');
      assert.deepEqual(await scoreboardColumns(page), ['12.8', '8 (4)', 'Rank: 3']);
      await shot(page, `scoreboard-${size}-running`);

      publish('output', { time: 61.456, faults: 4, totalFaults: 4, rank: 999 });
      await waitText(page, 'scoreboard-time', '61.46');
      await page.clock.runFor(1000);
      assert.deepEqual(await scoreboardColumns(page), ['61.46', '4', 'Rank: —']);
      await shot(page, `scoreboard-${size}-stopped`);

      publish('output', { fenceFaults: 999, time: 50, rank: 2 });
      await waitText(page, 'scoreboard-penalty', 'ELI');
      assert.deepEqual(await scoreboardColumns(page), ['0.00', 'ELI', 'Rank: 2EL/RET']);
      await shot(page, `scoreboard-${size}-eliminated`);

      publish('panelControl', { mode: 'Daytime' });
      publish('panelControl', { mode: 'daytime' });
      await waitText(page, 'scoreboard-status', 'WS connected • Mode: daytime');
      await waitText(page, 'scoreboard-daytime', '00:00:00');
      publish('runningTime', { time: '14:03:07.250', ticks: T0 });
      await waitText(page, 'scoreboard-daytime', '14:03:07');
      publish('runningTime', { time: '14:03:09.990', ticks: '1' });
      publish('runningTime', { time: '14:03:08.000', ticks: T0 + 750 });
      await waitText(page, 'scoreboard-daytime', '14:03:08');
      assert.equal(await page.getByTestId('scoreboard-time').count(), 0);
      await shot(page, `scoreboard-${size}-daytime`);

      publish('panelControl', { mode: 'blank' });
      await waitText(page, 'scoreboard-status', 'WS connected • Mode: blank');
      assert.deepEqual(await textsOf(page, 'scoreboard-daytime', 'scoreboard-time'), [null, null]);
      await shot(page, `scoreboard-${size}-blank`);

      publish('panelControl', { mode: 'timekeeping' });
      await waitText(page, 'scoreboard-penalty', 'ELI');
      assert.deepEqual(await textsOf(page, 'scoreboard-rider'), ['Anna Berg']);
    });
  }

  const RIDER_24 = 'Maximiliane von Habsburg';
  const RIDER_50 = 'Maximiliane Alexandra von Habsburg-Lothringen Jr.';
  const HORSE_43 = 'Quintessence de la Vallée du Moulin Rouge Z';
  for (const [viewport] of [[FULL_HD], [HALF]]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`at ${size} keeps long names on their own lines, the time, penalty and rank in place`, async () => {
      const { page } = await open('#/scoreboard', viewport);
      await waitText(page, 'scoreboard-status', 'WS connected • Mode: timekeeping');
      const boxes = (...ids) => Promise.all(ids.map((id) => page.getByTestId(id).boundingBox()));
      const fixedIds = ['scoreboard-time', 'scoreboard-penalty', 'scoreboard-rank'];
      // How a name line is drawn, against its style-sheet size in stage pixels.
      const drawn = (id, full) => page.getByTestId(id).evaluate((el, fullSize) => {
        const fontSize = parseFloat(getComputedStyle(el).fontSize);
        if (el.scrollWidth > el.clientWidth) return 'cut';
        return fontSize < fullSize ? 'shrunk' : 'whole';
      }, full);

      const finished = { startNo: 12, rank: 12, time: 61.456, faults: 4 };
      publish('output', { ...finished, rider: 'Anna Berg', horse: 'Bolt du Moor' });
      await waitText(page, 'scoreboard-time', '61.46');
      const fixed = await boxes(...fixedIds);
      const [riderLine, horseLine] = await boxes('scoreboard-rider', 'scoreboard-horse');

      for (const [rider, horse, shown] of [
        [RIDER_24, 'Bolt du Moor', ['shrunk', 'whole']],
        [RIDER_50, HORSE_43, ['cut', 'shrunk']],
        ['Anna Berg', 'Bolt du Moor', ['whole', 'whole']],
      ]) {
        publish('output', { ...finished, rider, horse });
        await waitText(page, 'scoreboard-rider', rider);
        await waitText(page, 'scoreboard-horse', horse);
        assert.deepEqual(await boxes(...fixedIds), fixed, `${rider}: the time row and the rank stay where they were`);
        assert.deepEqual(await textsOf(page, ...fixedIds), ['61.46', '4', 'Rank: 12']);
        const [riderBox, horseBox] = await boxes('scoreboard-rider', 'scoreboard-horse');
        assert.deepEqual([riderBox.y, riderBox.height, horseBox.y, horseBox.height],
          [riderLine.y, riderLine.height, horseLine.y, horseLine.height], `${rider}: one line each`);
        assert.ok(horseBox.y + horseBox.height <= fixed[0].y, `${horse} stays above the time`);
        assert.ok(riderBox.x + riderBox.width <= fixed[2].x, `${rider} stays left of the rank`);
        assert.deepEqual([await drawn('scoreboard-rider', 84), await drawn('scoreboard-horse', 72)], shown, rider);
        if (rider === RIDER_50) await shot(page, `scoreboard-${size}-long-names`);
      }
    });
  }

  it('rescales the stage with the window', async () => {
    const { page } = await open('#/scoreboard', FULL_HD);
    await waitText(page, 'scoreboard-status', 'WS connected • Mode: timekeeping');
    for (const [viewport, box] of [
      [{ width: 960, height: 1080 }, [0, 270, 960, 540]],
      [{ width: 1920, height: 540 }, [480, 0, 960, 540]],
      [{ width: 1280, height: 1080 }, [0, 180, 1280, 720]],
    ]) {
      await page.setViewportSize(viewport);
      await page.waitForFunction((w) => document.querySelector('[data-testid="scoreboard-stage"]').getBoundingClientRect().width === w, box[2]);
      const { x, y, width, height } = await stageBox(page);
      assert.deepEqual([x, y, width, height].map(Math.round), box);
    }
    await shot(page, 'scoreboard-1280x1080');
  });

  it('toggles full screen on "f", "F" and a double click', async () => {
    const { page } = await open('#/scoreboard', HALF);
    await waitText(page, 'scoreboard-status', 'WS connected • Mode: timekeeping');
    const fullScreen = (want) => page.waitForFunction((w) => (document.fullscreenElement === document.documentElement) === w, want);
    await page.keyboard.press('f');
    await fullScreen(true);
    await page.keyboard.press('Shift+F');
    await fullScreen(false);
    await page.keyboard.press('g');
    await page.mouse.dblclick(100, 100);
    await fullScreen(true);
    await page.mouse.dblclick(100, 100);
    await fullScreen(false);
  });

  it('shows the hub as disconnected, and freezes, once the hub is gone', async () => {
    const own = await startServers();
    try {
      opened = await openDisplayPage(`${own.baseUrl}#/scoreboard`, { hubPort: own.hubPort, viewport: HALF, clockTime: T0 });
      const { page } = opened;
      await waitText(page, 'scoreboard-status', 'WS connected • Mode: timekeeping');
      await page.clock.pauseAt(T0 + 60_000);
      const client = new WebSocket(own.hubUrl);
      await new Promise((r) => client.once('open', r));
      client.send(JSON.stringify({ type: 'output', payload: { running: true, time: 5 } }));
      await page.waitForFunction(() => document.querySelector('[data-testid="scoreboard-time"]').textContent.startsWith('5.'));
      client.close();
      await own.stop();
      await waitText(page, 'scoreboard-status', 'WS disconnected • Mode: timekeeping');
      // A second of the page's own clock goes by: a running time would have moved.
      const frozen = await textsOf(page, 'scoreboard-time');
      await page.clock.runFor(1000);
      assert.deepEqual(await textsOf(page, 'scoreboard-time'), frozen);
      assert.deepEqual(await opened.dialed(), ['ws://127.0.0.1:21000/']);
    } finally {
      await own.stop();
    }
  });
});

describe('timekeeping board', () => {
  // The board draws no connection state, so its socket may still be opening: repeat the
  // first output until its Time column shows `time`.
  async function publishUntilShown(page, payload, time) {
    const giveUp = Date.now() + WAIT_MS;
    while ((await textsOf(page, 'board-time'))[0] !== time) {
      assert.ok(Date.now() < giveUp, 'the board never took the first output');
      publish('output', payload);
      await page.waitForTimeout(100);
    }
  }

  const logos = (page) => page.locator('img').evaluateAll((imgs) => imgs.map((i) => [i.getAttribute('src'), i.alt, i.naturalWidth, i.naturalHeight, Math.round(i.getBoundingClientRect().height)]));

  for (const [path, dial, drawnHeights] of [
    ['timekeeping.html', 'ws://127.0.0.1:21000/', [45, 55]],
    ['#/timekeeping', 'ws://127.0.0.1:21000/', [86, 130]],
  ]) {
    it(`"${path}" shows its logos and follows outputs, counting a countdown upwards`, async () => {
      const { page, dialed } = await open(path, FULL_HD, T0);
      await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0) && document.images.length === 2);
      assert.deepEqual(await logos(page), [
        ['equipe.png', 'logo', 185, 86, drawnHeights[0]],
        ['brenmoor.png', 'logo', 130, 130, drawnHeights[1]],
      ]);
      assert.deepEqual(await boardColumns(page), ['0.00', '0', '']);
      // The board draws no connection state: wait for the hub to see the page instead.
      await page.waitForFunction(() => window.__dialed.length === 1);
      assert.deepEqual(await dialed(), [dial]);
      await page.clock.pauseAt(T0 + 60_000);
      const name = path === 'timekeeping.html' ? 'timekeeping-html' : 'timekeeping-route';

      await publishUntilShown(page, { countDown: true, countDownValue: 45, startNo: 7, rider: 'Claire Dumont', horse: 'Quartz', rank: 999 }, '45');
      assert.deepEqual(await boardColumns(page), ['45', '0', ' - ']);
      await page.clock.runFor(100);
      await waitText(page, 'board-time', '45.1');
      await page.clock.runFor(900);
      await waitText(page, 'board-time', '46.0');
      assert.deepEqual(await textsOf(page, 'board-startno', 'board-horse'), ['On course 7', 'Quartz']);
      assert.match((await textsOf(page, 'board-rider'))[0], /^Claire Dumont Quartz$/);
      await shot(page, `${name}-countdown`);

      publish('runningTime', { time: '14:03:07.250', ticks: T0 });
      publish('output', { time: 1, countDownValue: '3.456' });
      await waitText(page, 'board-time', '3.46');
      await page.clock.runFor(500);
      assert.deepEqual(await boardColumns(page), ['3.46', '0', ' - ']);

      publish('output', { running: true, countDown: false, time: '12.3', faults: 4, totalFaults: 8, rank: 2 });
      await waitText(page, 'board-time', '12.3');
      await page.clock.runFor(200);
      await waitText(page, 'board-time', '12.5');
      assert.deepEqual(await boardColumns(page), ['12.5', '8', '2']);
      await shot(page, `${name}-running`);

      publish('output', { time: 61.456, rider: null, rank: '999' });
      await waitText(page, 'board-time', '61.46');
      assert.deepEqual(await boardColumns(page), ['61.46', '8', '999']);
      assert.deepEqual(await textsOf(page, 'board-rider'), [' Quartz']);

      publish('output', { fenceFaults: 999, totalFaults: null, rider: 'Claire Dumont', rank: null });
      await waitText(page, 'board-pen', 'ELI');
      assert.deepEqual(await boardColumns(page), ['0.00', 'ELI', '']);
      publish('output', null);
      publish('output', { fenceFaults: 666 });
      await waitText(page, 'board-pen', 'RET');
      await shot(page, `${name}-retired`);
    });
  }

  it('leaves a countdown on a stopped output that says countDown is false', async () => {
    const { page } = await open('timekeeping.html', FULL_HD, T0);
    await page.clock.pauseAt(T0 + 60_000);
    await publishUntilShown(page, { countDown: true, countDownValue: 45, startNo: 7, rider: 'Claire Dumont' }, '45');

    // The rider finishes; then the next rider, who finishes too.
    publish('output', { countDown: false, running: false, time: 61.46, faults: 4 });
    await waitText(page, 'board-time', '61.46');
    assert.deepEqual(await boardColumns(page), ['61.46', '4', '']);
    publish('output', { countDown: false, running: false, time: 58.1, faults: 8, startNo: 8 });
    await waitText(page, 'board-time', '58.10');
    assert.deepEqual(await boardColumns(page), ['58.10', '8', '']);

    // A running output without countDown runs the course time, no countdown left over.
    publish('output', { running: true, time: 3 });
    await waitText(page, 'board-time', '3');
    await page.clock.runFor(200);
    await waitText(page, 'board-time', '3.2');
    assert.deepEqual(await boardColumns(page), ['3.2', '0', '']);
  });

  it('dials the hub of the computer that served "timekeeping.html"', async () => {
    // Chromium resolves every name under "localhost" to this computer: here the page
    // stands for one opened from another computer on the show's network.
    const laptop = servers.baseUrl.replace('127.0.0.1', 'show-laptop.localhost');
    opened = await openDisplayPage(`${laptop}timekeeping.html`, { hubPort: servers.hubPort, viewport: FULL_HD });
    const { page, dialed } = opened;
    await publishUntilShown(page, { running: false, time: 61.456, rider: 'Claire Dumont' }, '61.46');
    assert.deepEqual(await dialed(), ['ws://show-laptop.localhost:21000/']);
  });

  // A screen smaller than 1920×1080 scales the whole board down with it.
  const boardBoxes = (page) => page.locator('.stat-label, .stat-value').evaluateAll((els) => els.map((el) => {
    const text = document.createRange();
    text.selectNodeContents(el);
    const [box, drawn] = [el.getBoundingClientRect(), text.getBoundingClientRect()];
    return {
      text: el.textContent,
      left: Math.min(box.left, drawn.left),
      top: Math.min(box.top, drawn.top),
      right: Math.max(box.right, drawn.right),
      bottom: Math.max(box.bottom, drawn.bottom),
    };
  }));

  it('keeps Time, Pen and Rank with their labels inside smaller windows', async () => {
    const { page } = await open('timekeeping.html', FULL_HD);
    await publishUntilShown(page, {
      running: false, time: 61.456, faults: 4, totalFaults: 12, rank: 12, startNo: 7, rider: 'Claire Dumont', horse: 'Quartz',
    }, '61.46');
    // Laptops and small screens, a 5:4 monitor, and a window narrow enough to stack the three.
    const smaller = [[1366, 768], [1280, 720], [960, 540], [1280, 1024], [720, 405]];
    for (const viewport of smaller.map(([width, height]) => ({ width, height }))) {
      await page.setViewportSize(viewport);
      await page.waitForFunction((w) => window.innerWidth === w, viewport.width);
      const seen = await boardBoxes(page);
      assert.deepEqual(seen.map((b) => b.text), ['Time', '61.46', 'Pen', '12', 'Rank', '12']);
      for (const b of seen) {
        assert.ok(b.left >= 0 && b.top >= 0 && b.right <= viewport.width && b.bottom <= viewport.height,
          `${viewport.width}x${viewport.height}: "${b.text}" at ${JSON.stringify(b)}`);
      }
      await shot(page, `timekeeping-html-${viewport.width}x${viewport.height}`);
    }
  });

  it('keeps its look at 1920×1080 and above', async () => {
    const { page } = await open('timekeeping.html', FULL_HD);
    const styles = () => page.evaluate(() => Object.fromEntries([
      ['html', 'fontSize'], ['.App-header', 'height'], ['.App-header', 'paddingLeft'], ['.App-logo', 'height'],
      ['.App-logo2', 'marginTop'], ['.content', 'gap'], ['.details', 'borderTopWidth'], ['.details .info', 'fontSize'],
      ['.text-jaune', 'fontSize'], ['h1', 'fontSize'], ['.stats', 'marginTop'], ['.stats', 'paddingTop'],
      ['.statcol', 'borderLeftWidth'], ['.stat-label', 'fontSize'], ['.stat-value', 'fontSize'],
    ].map(([selector, property]) => [`${selector} ${property}`, getComputedStyle(document.querySelector(selector))[property]])));
    const asDrawn = {
      'html fontSize': '16px', '.App-header height': '65px', '.App-header paddingLeft': '50px', '.App-logo height': '45px',
      '.App-logo2 marginTop': '-60px', '.content gap': '20px', '.details borderTopWidth': '3px', '.details .info fontSize': '48px',
      '.text-jaune fontSize': '80px', 'h1 fontSize': '40px', '.stats marginTop': '80px', '.stats paddingTop': '20px',
      '.statcol borderLeftWidth': '3px', '.stat-label fontSize': '160px', '.stat-value fontSize': '160px',
    };
    for (const viewport of [FULL_HD, { width: 2560, height: 1440 }, { width: 1920, height: 1200 }]) {
      await page.setViewportSize(viewport);
      await page.waitForFunction((w) => window.innerWidth === w, viewport.width);
      assert.deepEqual(await styles(), asDrawn, `${viewport.width}x${viewport.height}`);
    }
  });
});
