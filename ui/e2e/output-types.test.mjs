// The scoreboard, the timekeeping board (the public page and the plain route) and the
// main page's rider card, each in its own Chromium, fed the same outputs by a hub client
// of the program's hub: a field whose value has a type it does not take counts as
// absent, and the pages agree on what they show.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { WAIT_MS } from './support/browser.mjs';
import { screenshotDir, serversForFile } from './support/servers.mjs';
import { openDisplayPage, textsOf } from './support/displayPage.mjs';
import { hubClient, openMainPage, shot } from './support/mainPage.mjs';

const FULL_HD = { width: 1920, height: 1080 };

const servers = serversForFile();
let client;
const browsers = [];
afterEach(async () => {
  client?.close();
  client = null;
  await Promise.all(browsers.splice(0).map((b) => b.close()));
});

// Each page's texts, brought to one form: start number, rank, time, faults (the Pen or
// penalty column) and whether the rider is shown as eliminated; the card adds its
// fence-fault line.
const READERS = {
  scoreboard: async (page) => {
    const [rider, startNo, rank, time, faults] = await textsOf(page, 'scoreboard-rider', 'scoreboard-startno', 'scoreboard-rank', 'scoreboard-time', 'scoreboard-penalty');
    return { rider, startNo, rank: rank.replace(/^Rank: /, '').replace(/EL\/RET$/, ''), time, faults, eliminated: rank.endsWith('EL/RET') };
  },
  board: async (page) => {
    const [rider, startNo, rank, time, faults] = await textsOf(page, 'board-rider', 'board-startno', 'board-rank', 'board-time', 'board-pen');
    // The rider's heading also holds the horse, after a line break.
    return { rider: rider.split(' ')[0], startNo: startNo.replace(/^On course /, ''), rank, time, faults, eliminated: faults === 'ELI' };
  },
  card: async (page) => {
    const [rider, start, rank, time, faults, fence] = await textsOf(page, 'rider-name', 'rider-start', 'rider-rank', 'rider-time', 'rider-faults', 'rider-fence');
    const eliminated = await page.getByText('Eliminated', { exact: true }).count() > 0;
    return { rider, startNo: start.replace(/^Start No: /, '').trim(), rank: (rank ?? '').replace(/^Rank: /, ''), time, faults, eliminated, fence };
  },
};

async function openPages() {
  const pages = {};
  for (const [name, path] of [['scoreboard', '#/scoreboard'], ['board', 'timekeeping.html'], ['route', '#/timekeeping']]) {
    const opened = await openDisplayPage(servers.baseUrl + path, { hubPort: servers.hubPort, viewport: FULL_HD });
    browsers.push(opened.browser);
    pages[name] = opened.page;
  }
  const main = await openMainPage(servers);
  browsers.push(main.browser);
  pages.card = main.page;
  return pages;
}

const readerOf = (name) => READERS[name === 'route' ? 'board' : name];

/** Publishes `payload` until every page shows `rider` (the board draws no connection state to wait for). */
async function publishUntilShown(pages, payload) {
  const giveUp = Date.now() + WAIT_MS;
  for (;;) {
    client.send('output', payload);
    const riders = await Promise.all(Object.entries(pages).map(async ([name, page]) => (await readerOf(name)(page)).rider));
    if (riders.every((r) => r === payload.rider)) return;
    assert.ok(Date.now() < giveUp, `the pages never took the output: ${riders}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function shownBy(pages) {
  return Object.fromEntries(await Promise.all(Object.entries(pages).map(async ([name, page]) => [name, await readerOf(name)(page)])));
}

describe('outputs with fields of a type they do not take', () => {
  it('leave those fields out alike on the scoreboard, the board and the rider card', async () => {
    const pages = await openPages();
    client = await hubClient(servers.hubUrl);
    const first = { rider: 'Anna', startNo: 12, rank: 2, faults: 4, time: 61.5 };
    // Each step names a new rider, so that every page is known to have taken it.
    const steps = [
      [first, { startNo: '12', rank: '2', time: '61.50', faults: '4', eliminated: false }],
      [{ rider: 'Ben', time: 61.5, faults: 4, fenceFaults: [999] }, { startNo: '12', rank: '2', time: '61.50', faults: '4', eliminated: false }, {}, 'fence-array'],
      [{ rider: 'Chloe', time: 61.5, faults: 4, rank: [3] }, { startNo: '12', rank: '2', time: '61.50', faults: '4', eliminated: false }],
      [{ rider: 'Dirk', time: 61.5, faults: 4, totalFaults: { n: 8 } }, { startNo: '12', rank: '2', time: '61.50', faults: '4', eliminated: false }],
      [{ rider: 'Emma', time: 61.5, faults: 4, startNo: { a: 1 } }, { startNo: '12', rank: '2', time: '61.50', faults: '4', eliminated: false }],
      [{ rider: 'Finn', time: true, faults: 4 }, { startNo: '12', rank: '2', time: '0.00', faults: '4', eliminated: false }],
      [{ rider: 'Greet', time: [12.3], faults: [4] }, { startNo: '12', rank: '2', time: '0.00', faults: '0', eliminated: false }],
      // The same fields with values of a type they take. The card shows no penalty code
      // in its tiles: an eliminated rider keeps the time and faults he had there.
      [{ rider: 'Hugo', time: '12.3', faults: 4, fenceFaults: '999', rank: '3', startNo: '7A' },
        { startNo: '7A', rank: '3', time: '0.00', faults: 'ELI', eliminated: true }, { faults: '0', fence: 'Fence fault: ELI' }],
      [{ rider: 'Ilse', time: '12.3', faults: 8, fenceFaults: 4, rank: 1, startNo: 7 },
        { startNo: '7', rank: '1', time: '12.30', faults: '8', eliminated: false }, { fence: 'Fence fault: 4' }],
    ];
    for (const [payload, expected, onCard = {}, shotName] of steps) {
      await publishUntilShown(pages, payload);
      const seen = await shownBy(pages);
      const card = { ...expected, fence: null, ...onCard };
      assert.deepEqual(seen, {
        scoreboard: { rider: payload.rider, ...expected },
        board: { rider: payload.rider, ...expected },
        route: { rider: payload.rider, ...expected },
        card: { rider: payload.rider, ...card },
      }, JSON.stringify(payload));
      if (shotName) {
        await shot(pages.scoreboard, `output-types-${shotName}-scoreboard`);
        await pages.card.getByRole('region', { name: 'Current rider' }).screenshot({ path: join(screenshotDir, `output-types-${shotName}-card.png`) });
      }
    }
  });
});
