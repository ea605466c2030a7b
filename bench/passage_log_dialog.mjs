// One poll cycle of the open passage log dialog in Chromium, with 1,000, 10,000 and
// 100,000 pulses in the back end's passage log (filled through the event recorder of
// build/tests/harness_web, answered through its command path). Timed in the page from
// the moment get_event_log's answer reaches it:
//   render: until the page has parsed and handled the answer (React's commit included);
//   drawn:  until the next frame after that (style, layout and paint included).
// Two kinds of cycle: "same" (the log did not change) and "+1" (one new pulse since
// the last poll, so one more row). Goal: under 50 ms per cycle at 10,000 entries.
// Usage: node bench/passage_log_dialog.mjs   (after scripts/build.sh)
import { mkdir } from 'node:fs/promises';
import { startServers, screenshotDir } from '../ui/e2e/support/servers.mjs';
import { openMainPage, shot } from '../ui/e2e/support/mainPage.mjs';

const SIZES = (process.env.BENCH_SIZES ?? '1000,10000,100000').split(',').map(Number);
const CYCLES = Number(process.env.BENCH_CYCLES ?? 8);
// At 100,000 entries one answer takes the harness longer than the 500 ms between polls.
const cyclesFor = (size) => (size >= 100_000 ? Math.min(CYCLES, 3) : CYCLES);
const FIRST_TICKS = Date.UTC(2026, 0, 1, 14, 3, 7, 250);

// Wraps the stand-in's link to the harness: each get_event_log answer is stamped when
// its text reaches the page (before it is parsed, as the window's bridge parses it),
// and the page is watched until it has handled it and until the frame after.
function instrument() {
  window.__cycles = [];
  const link = window.__valdrinInvoke;
  const afterTasks = (fn) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => fn();
    channel.port2.postMessage(null);
  };
  // Rows out of sight are not drawn: the table's row count says how many it holds.
  const rows = () => Number(document.querySelector('[data-testid="passage-rows"]')
    ?.closest('table').getAttribute('aria-rowcount') ?? 0) - 1;
  window.__valdrinInvoke = (cmd, args) => {
    const answer = link(cmd, args);
    if (cmd !== 'get_event_log') return answer;
    return answer.then((reply) => {
      const t0 = performance.now();
      // Let the page take the answer (promise callbacks), then queue behind the render
      // task that its state change scheduled.
      let microtasks = 20;
      const settle = () => {
        if (microtasks-- > 0) {
          queueMicrotask(settle);
          return;
        }
        afterTasks(() => {
          const render = performance.now() - t0;
          requestAnimationFrame(() => afterTasks(() => {
            window.__cycles.push({ render, drawn: performance.now() - t0, rows: rows() });
          }));
        });
      };
      queueMicrotask(settle);
      return reply;
    });
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(1).padStart(7);

async function measure(size) {
  const servers = await startServers();
  let browser;
  try {
    await servers.recordPulses(size, FIRST_TICKS, 137);
    const backEnd = Date.now();
    const answer = await servers.callForText('get_event_log');
    const roundTrip = Date.now() - backEnd;
    const opened = await openMainPage(servers, { backEnd: ['get_event_log'] });
    browser = opened.browser;
    const { page } = opened;
    await page.evaluate(instrument);
    const t0 = Date.now();
    await page.getByRole('button', { name: 'Log' }).click();
    const rowCount = () => page.evaluate(() => Number(document.querySelector('[data-testid="passage-rows"]')
      ?.closest('table').getAttribute('aria-rowcount') ?? 0) - 1);
    await page.waitForFunction((n) => document.querySelector('[data-testid="passage-rows"]')
      ?.closest('table').getAttribute('aria-rowcount') === String(n + 1), size, { timeout: 120_000 });
    const openMs = Date.now() - t0;
    await page.waitForFunction(() => window.__cycles.length >= 3, null, { timeout: 60_000 });

    const run = async (kind) => {
      const cycles = [];
      let expected = await rowCount();
      for (let i = 0; i < cyclesFor(size); i += 1) {
        const count = await page.evaluate(() => window.__cycles.length);
        if (kind === '+1') {
          expected += 1;
          await servers.recordPulses(1, FIRST_TICKS + (expected + 1) * 137, 1);
        }
        await page.waitForFunction(([seen, want]) => window.__cycles.length > seen
          && window.__cycles.at(-1).rows === want, [count, expected], { timeout: 60_000 });
        cycles.push(await page.evaluate(() => window.__cycles.at(-1)));
      }
      return cycles;
    };
    const same = await run('same');
    const plusOne = await run('+1');
    if (size === 10000) await shot(page, 'passage-log-10000');
    console.log(`dialog pulses=${String(size).padEnd(7)} open=${String(openMs).padStart(6)} ms`
      + `  same: render ${fmt(median(same.map((c) => c.render)))} drawn ${fmt(median(same.map((c) => c.drawn)))} ms`
      + `  +1: render ${fmt(median(plusOne.map((c) => c.render)))} drawn ${fmt(median(plusOne.map((c) => c.drawn)))} ms`
      + `  (median of ${cyclesFor(size)}; answer ${(answer.length / 1e6).toFixed(2)} MB, harness round trip ${roundTrip} ms)`);
  } finally {
    await browser?.close();
    await servers.stop();
  }
}

await mkdir(screenshotDir, { recursive: true });
for (const size of SIZES) await measure(size);
