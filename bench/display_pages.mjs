// The public display pages under live load: each page opened alone in headless
// Chromium at 1920x1080 through the program's HTTP server, while a hub client publishes
// runningTime 100 times a second and a running rider's output every second for 10 s.
// Prints, per page, the renderer process's CPU share of one core (untraced run; also that
// of all Chromium's processes, compositing included) and the frames it drew (a second,
// traced run).
// Goal: at most 10 % of a core per page.
// Usage: node bench/display_pages.mjs [build dir]   (needs the build's tests/harness_web
// and a built ui/dist; installs Chromium and ui's modules; BENCH_SECONDS changes the 10 s)
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// Its own tools first: Chromium, and the front end's modules (playwright-core, ws).
for (const step of [['packages.sh', 'chromium'], ['npm-modules.sh', join(root, 'ui')]]) {
  if (spawnSync('bash', [join(root, 'scripts', step[0]), step[1]], { stdio: 'inherit' }).status !== 0) process.exit(1);
}
const uiRequire = createRequire(join(root, 'ui', 'package.json'));
const { chromium } = uiRequire('playwright-core');
const WebSocket = uiRequire('ws');

const buildDir = resolve(process.argv[2] ?? join(root, 'build'));
const harnessPath = join(buildDir, 'tests', 'harness_web');
const distDir = join(root, 'ui', 'dist');
const seconds = Number(process.env.BENCH_SECONDS ?? 10);
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline.frame'];
const PAGES = [
  ['scoreboard', '#/scoreboard'],
  ['timekeeping.html', 'timekeeping.html'],
  ['#/timekeeping', '#/timekeeping'],
];
const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage',
];

for (const [what, path] of [['harness', harnessPath], ['front end', join(distDir, 'index.html')]]) {
  if (!existsSync(path)) {
    console.error(`display bench: ${what} missing: ${path}`);
    process.exit(1);
  }
}

function startHarness() {
  const child = spawn(harnessPath, [distDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolveReady, reject) => {
    let output = '';
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const ready = /^ready (\d+) (\d+)$/m.exec(output);
      if (ready) resolveReady({ child, hubPort: Number(ready[1]), httpPort: Number(ready[2]) });
    });
  });
}

const pad = (n, width = 2) => String(n).padStart(width, '0');
const clockText = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;

/** Publishes the load until stopped; returns the stop function and the message counts. */
function startLoad(hub) {
  const counts = { runningTime: 0, output: 0 };
  const started = Date.now();
  const ticker = setInterval(() => {
    const now = new Date();
    hub.send(JSON.stringify({ type: 'runningTime', payload: { time: clockText(now), ticks: now.getTime() } }));
    counts.runningTime += 1;
  }, 10);
  const rider = () => {
    const time = (Date.now() - started) / 1000;
    hub.send(JSON.stringify({ type: 'output', payload: {
      running: true, countDown: false, time: time.toFixed(2), startNo: 42, rider: 'Anna Berg',
      horse: 'Bolt du Moor', faults: 4, totalFaults: 4, rank: 3, competitionId: 'bench',
    } }));
    counts.output += 1;
  };
  rider();
  const outputs = setInterval(rider, 1000);
  return { counts, stop: () => { clearInterval(ticker); clearInterval(outputs); } };
}

/** CPU seconds of the page's renderer and of all Chromium's processes, from the browser's own process table. */
async function cpuTimes(session) {
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  const sum = (list) => list.reduce((total, p) => total + p.cpuTime, 0);
  return { renderer: sum(processInfo.filter((p) => p.type === 'renderer')), all: sum(processInfo) };
}

/** Frames the compositor drew and paints the renderer did, from a trace of the run. */
function countFrames(traceJson) {
  const events = JSON.parse(traceJson).traceEvents ?? [];
  const count = (name) => events.filter((e) => e.name === name).length;
  return { frames: count('DrawFrame'), paints: count('Paint') };
}

async function measure(baseUrl, hubUrl, hubPort, path, tracing) {
  const browser = await chromium.launch({ executablePath: process.env.VALDRIN_CHROMIUM ?? '/usr/bin/chromium', args: FLAGS });
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.addInitScript((port) => {
      const NativeSocket = window.WebSocket;
      window.WebSocket = class extends NativeSocket {
        constructor(address, protocols) {
          super(address.replace(/^ws:\/\/(localhost|127\.0\.0\.1):21000/, `ws://127.0.0.1:${port}`), protocols);
        }
      };
    }, hubPort);
    await page.goto(baseUrl + path);
    await page.waitForLoadState('networkidle');
    const hub = new WebSocket(hubUrl);
    await new Promise((r, reject) => { hub.once('open', r); hub.once('error', reject); });
    const session = await browser.newBrowserCDPSession();
    const load = startLoad(hub);
    await page.waitForTimeout(1000);
    if (tracing) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    const cpuBefore = await cpuTimes(session);
    const wallBefore = performance.now();
    await page.waitForTimeout(seconds * 1000);
    const cpuAfter = await cpuTimes(session);
    const wall = (performance.now() - wallBefore) / 1000;
    const frames = tracing ? countFrames((await browser.stopTracing()).toString()) : {};
    load.stop();
    hub.close();
    return {
      cpuShare: (cpuAfter.renderer - cpuBefore.renderer) / wall,
      browserShare: (cpuAfter.all - cpuBefore.all) / wall,
      wall,
      ...frames,
      counts: load.counts,
    };
  } finally {
    await browser.close();
  }
}

const harness = await startHarness();
try {
  const baseUrl = `http://127.0.0.1:${harness.httpPort}/`;
  const hubUrl = `ws://127.0.0.1:${harness.hubPort}/`;
  console.log(`display pages at 1920x1080, ${seconds} s each, runningTime every 10 ms and an output every second`);
  for (const [name, path] of PAGES) {
    // The CPU share comes from a run without tracing, which costs the renderer CPU itself;
    // a second, traced run counts the frames.
    const r = await measure(baseUrl, hubUrl, harness.hubPort, path, false);
    const traced = await measure(baseUrl, hubUrl, harness.hubPort, path, true);
    const verdict = r.cpuShare <= 0.10 ? 'ok' : 'OVER GOAL';
    console.log(`${name.padEnd(17)} renderer CPU ${(r.cpuShare * 100).toFixed(1).padStart(5)} % of a core (goal <= 10 %, ${verdict})  `
      + `all Chromium ${(r.browserShare * 100).toFixed(1)} %  frames drawn ${traced.frames} (${(traced.frames / traced.wall).toFixed(1)}/s)  paints ${traced.paints}  `
      + `sent ${r.counts.runningTime} runningTime, ${r.counts.output} output`);
  }
} finally {
  harness.child.stdin.end();
}
