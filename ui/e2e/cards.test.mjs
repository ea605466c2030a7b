// The main page's rider card, line reflector and dialogs in Chromium, fed over the
// program's hub by a WebSocket client; the passage log and the mapping come from the
// back end's real commands.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { screenshotDir, serversForFile } from './support/servers.mjs';
import { hubClient, openMainPage, shot } from './support/mainPage.mjs';

const BACK_END = ['set_mapping', 'get_event_log', 'clear_event_log'];

const servers = serversForFile();
let browser;
let client;
afterEach(async () => {
  client?.close();
  client = null;
  await browser?.close();
  browser = null;
});

async function open(options) {
  const opened = await openMainPage(servers, { backEnd: BACK_END, ...options });
  browser = opened.browser;
  client = await hubClient(servers.hubUrl);
  return opened;
}

const text = (page, id) => page.getByTestId(id).textContent();
const waitText = (page, id, check) => page.waitForFunction(
  ([testId, source]) => {
    const value = document.querySelector(`[data-testid="${testId}"]`)?.textContent;
    return value !== undefined && new Function('v', `return ${source}`)(value);
  },
  [id, check],
);

describe('current rider card', () => {
  it('follows outputs and runs its clock between them', async () => {
    const { page } = await open();
    client.send('output', {
      id: 31, startNo: 12, rider: 'Anna Peeters', horse: 'Bolt van de Kouter', rank: 3, faults: 4,
      running: true, countDown: false, time: 12.345,
    });
    await waitText(page, 'rider-name', "v === 'Anna Peeters'");
    assert.equal(await text(page, 'rider-horse'), 'Bolt van de Kouter');
    assert.equal(await text(page, 'rider-start'), 'Start No: 12 (31)');
    assert.equal(await text(page, 'rider-rank'), 'Rank: 3');
    assert.equal(await text(page, 'rider-faults'), '4');
    // The clock counts on from 12.345 s in tenths.
    await waitText(page, 'rider-time', 'Number(v) >= 12.8 && /^\\d+\\.\\d$/.test(v)');
    await shot(page, 'rider-running');

    client.send('output', { running: false, countDown: true, countDownValue: -45 });
    await waitText(page, 'rider-time', "v === '—'");
    await waitText(page, 'rider-countdown', 'Number(v) > -44.8 && Number(v) < 0');
    assert.equal(await text(page, 'rider-name'), 'Anna Peeters');

    client.send('output', { running: false, countDown: false, time: 61.5, fenceFaults: 555 });
    await waitText(page, 'rider-time', "v === '61.50'");
    assert.equal(await text(page, 'rider-fence'), 'Fence fault: NS');

    client.send('output', { running: true, time: 70 });
    await waitText(page, 'rider-time', 'Number(v) >= 70.2');
    client.send('output', { fenceFaults: '999' });
    await page.getByText('Eliminated').waitFor();
    const stopped = await text(page, 'rider-time');
    await page.waitForTimeout(300);
    assert.equal(await text(page, 'rider-time'), stopped, 'the clock stopped');
    assert.equal(await text(page, 'rider-fence'), 'Fence fault: ELI');
    await shot(page, 'rider-eliminated');
  });
});

describe('current rider card with long names', () => {
  it('keeps each name on one line, cut when too long, with the whole name on hover', async () => {
    const { page } = await open();
    const rider = 'Maximiliane Alexandra von Habsburg-Lothringen Jr.';
    const horse = 'Quintessence de la Vallée du Moulin Rouge Z';
    client.send('output', { startNo: 12, rider: 'Anna Peeters', horse: 'Bolt', rank: 3 });
    await waitText(page, 'rider-name', "v === 'Anna Peeters'");
    const heights = () => Promise.all(['rider-name', 'rider-horse', 'rider-start']
      .map(async (id) => (await page.getByTestId(id).boundingBox()).height));
    const short = await heights();

    client.send('output', { rider, horse });
    await waitText(page, 'rider-name', `v === ${JSON.stringify(rider)}`);
    assert.deepEqual(await heights(), short);
    // The horse's smaller type leaves it room for the 43 characters.
    for (const [id, name, cut] of [['rider-name', rider, true], ['rider-horse', horse, false]]) {
      const line = page.getByTestId(id);
      assert.equal(await line.evaluate((el) => el.scrollWidth > el.clientWidth), cut, `${id} cut`);
      assert.equal(await line.getAttribute('title'), name);
    }
    // The card itself: it lies below the window's fold.
    await page.getByRole('region', { name: 'Current rider' }).screenshot({ path: join(screenshotDir, 'rider-long-names.png') });
  });
});

describe('line reflector', () => {
  it('lights the mapped line on a pulse, then puts it out, and shows its time', async () => {
    const { page } = await open();
    const led = page.getByTestId('reflector-L1_A').locator('.reflector-led');
    assert.equal(await led.getAttribute('data-lit'), 'false');
    assert.equal(await page.getByTestId('reflector-L2_B').count(), 0);
    // Record when the LED turns on and off, in the page's own clock.
    await led.evaluate((el) => {
      window.__ledChanges = [];
      new MutationObserver(() => window.__ledChanges.push(el.dataset.lit))
        .observe(el, { attributes: true, attributeFilter: ['data-lit'] });
    });
    const ticks = Date.UTC(2026, 0, 1, 14, 3, 7, 250);
    client.send('runningTime', { time: '14:03:07.240', ticks: ticks - 10 });
    client.send('pulse', { timeTicks: ticks, node: 'a ', resends: '0', batteryLevel: '5', RSSI: '90' });
    await page.waitForFunction(() => window.__ledChanges.length >= 2);
    const [on, off] = await page.evaluate(() => window.__ledChanges);
    // It goes out by itself; the 150 ms are pinned with a fake clock in the unit tests,
    // since a busy machine may draw the lit state late and shorten what is seen here.
    assert.deepEqual([on, off], ['true', 'false']);
    assert.equal(await page.getByTestId('reflector-L1_A-time').textContent(), '14:03:07.250');
    assert.equal(await page.getByTestId('reflector-L3_E1-time').textContent(), '—');

    // A node that no line shows lights nothing.
    client.send('pulse', { timeTicks: ticks + 1, node: '4' });
    client.send('pulse', { timeTicks: ticks + 2, node: '1' });
    await page.getByTestId('reflector-L3_E1-time').filter({ hasText: '14:03:07.252' }).waitFor();
    assert.equal(await page.evaluate(() => window.__ledChanges.length), 2);

    // Pulses every 50 ms keep the LED lit long enough to see it.
    const timer = setInterval(() => client.send('pulse', { timeTicks: Date.now(), node: 'A' }), 50);
    try {
      await led.and(page.locator('[data-lit="true"]')).waitFor();
      await shot(page, 'reflector-lit');
    } finally {
      clearInterval(timer);
    }
  });

  it('edits the mapping in the dialog, sends it to the back end and redraws the rows', async () => {
    const { page } = await open();
    await page.getByRole('button', { name: 'Configuration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Line Configuration' });
    await dialog.getByLabel('Signal source 1').fill('c3');
    await dialog.getByLabel('Equipe Node 1').fill('a ');
    await dialog.getByRole('button', { name: '+ Add row' }).click();
    await dialog.getByLabel('Signal source 6').fill(' start');
    await dialog.getByLabel('Equipe Node 6').fill('B');
    await shot(page, 'mapping-dialog');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.match(await page.getByTestId('reflector-L1_A').textContent(), /^Nalvo: c3 → Equipe: a/);
    assert.match(await page.getByTestId('reflector-L2_B').textContent(), /^Nalvo: start → Equipe: B/);
    const backEnd = await servers.call('get_mapping');
    assert.deepEqual(Object.fromEntries(backEnd.map((e) => [e.source, e.mapped])),
      { C3: 'a', 2: 'A', 3: '1', 4: '2', 5: '3', START: 'B' });
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lineMapping'))).at(-1),
      { source: 'start', mapped: 'B' });
    await shot(page, 'reflector-mapped');
  });
});

describe('passage log dialog', () => {
  it('lists what the back end recorded, copies times into the calculator and clears', async () => {
    await servers.call('clear_event_log');
    const { page } = await open();
    const base = Date.UTC(2026, 0, 1, 14, 3, 7, 250);
    client.send('output', { rider: 'Anna Peeters', horse: 'Bolt', competitionId: 7 });
    client.send('pulse', { timeTicks: base + 8001, node: '1' });
    client.send('pulse', { timeTicks: base, node: 'A' });
    const recorded = async (n) => {
      for (let i = 0; i < 100 && (await servers.call('get_event_log')).length < n; i += 1) {
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    await recorded(2);
    await page.getByRole('button', { name: 'Log' }).click();
    const dialog = page.getByRole('dialog', { name: 'Passages log' });
    const rows = dialog.getByTestId('passage-rows').getByRole('row');
    await rows.nth(1).waitFor();
    assert.deepEqual(await rows.evaluateAll((els) => els.map((r) => r.querySelector('.font-monospace').textContent)),
      ['14:03:07.250', '14:03:15.251']);
    assert.match(await rows.nth(0).textContent(), /Anna Peeters.*Bolt/);

    // The dialog polls: a pulse recorded now shows up while it is open.
    client.send('pulse', { timeTicks: base + 500, node: '2' });
    await rows.nth(2).waitFor();
    assert.match(await rows.nth(1).textContent(), /14:03:07\.750/);

    await rows.nth(0).getByRole('button', { name: '→ Départ' }).click();
    await rows.nth(2).getByRole('button', { name: '→ Arrivée' }).click();
    assert.equal(await dialog.getByLabel('Finish (timeTicks ms)').inputValue(), String(base + 8001));
    await dialog.getByRole('button', { name: 'Calculate' }).click();
    assert.equal(await dialog.getByTestId('calc-delta').textContent(), 'Δ = 8.00 s');
    await shot(page, 'passage-log');

    await dialog.getByRole('button', { name: 'Clear' }).click();
    await dialog.getByText('No entries').waitFor();
    assert.deepEqual(await servers.call('get_event_log'), []);
    assert.equal(await dialog.getByLabel('Start (timeTicks ms)').inputValue(), '');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('scrolls a long log down to its last passage under the header', async () => {
    await servers.call('clear_event_log');
    const first = Date.UTC(2026, 0, 1, 14, 0, 0, 0);
    await servers.recordPulses(2000, first, 1000);
    const { page } = await open();
    await page.getByRole('button', { name: 'Log' }).click();
    const dialog = page.getByRole('dialog', { name: 'Passages log' });
    const table = dialog.getByRole('table');
    await page.waitForFunction(() => document.querySelector('table[aria-rowcount="2001"]'));
    assert.ok(await dialog.getByTestId('passage-rows').getByRole('row').count() < 100, 'only the rows in sight are drawn');
    await table.evaluate((el) => { el.parentElement.scrollTop = el.parentElement.scrollHeight; });
    // The last of 2000 pulses a second apart: 14:33:19.
    const last = dialog.getByText('14:33:19.000', { exact: true });
    await last.waitFor();
    assert.ok(await last.isVisible());
    const header = await table.locator('thead').boundingBox();
    const scroller = await table.evaluate((el) => el.parentElement.getBoundingClientRect().top);
    assert.ok(Math.abs(header.y - scroller) < 1, 'the header stays at the top');
    await shot(page, 'passage-log-scrolled');
    await servers.call('clear_event_log');
  });
});

describe('the window scrolled to its end', () => {
  // The rider card is the page's last part; a French countdown label takes two lines.
  for (const [lang, eliminated] of [['fr', 'Eliminé'], ['en', 'Eliminated'], ['nl', 'Uitgeschakeld']]) {
    it(`shows the whole rider card at 475×800 in ${lang}`, async () => {
      const { page } = await open({ stored: { lang } });
      client.send('output', {
        id: 31, startNo: 12, rider: 'Anna Peeters', horse: 'Bolt van de Kouter', rank: 3, faults: 4,
        running: false, countDown: false, time: 61.5,
      });
      client.send('output', { fenceFaults: 999 });
      await page.getByText(eliminated, { exact: true }).waitFor();
      const card = page.locator('section[aria-labelledby="rider-card-title"]');
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.waitForFunction(() => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1);
      // The card with the room below it that parts it from the window's edge, as from the
      // card above; a part of a pixel may stay out, as the scroll range is whole pixels.
      const box = await card.evaluate((el) => {
        const { top, bottom, left, right } = el.getBoundingClientRect();
        const below = parseFloat(getComputedStyle(el).marginBottom);
        return { top, bottom: bottom + below, left, right, height: window.innerHeight, width: window.innerWidth };
      });
      const bar = await page.locator('nav').evaluate((el) => el.getBoundingClientRect().bottom);
      assert.ok(box.top >= bar && box.bottom <= box.height + 1 && box.left >= 0 && box.right <= box.width,
        `${lang}: the rider card at ${JSON.stringify(box)}, below a bar ending at ${bar}`);
      await shot(page, `main-scrolled-end-${lang}`);
    });
  }
});
