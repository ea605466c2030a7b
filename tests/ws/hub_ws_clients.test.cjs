'use strict';
// The hub WebSocket server with Node's `ws` clients (the client most Node bridges use).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const WebSocket = require('ws');

const buildDir = process.env.VALDRIN_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
let harness;
let dir;
let port;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'valdrin-hubws-node-'));
  harness = spawn(path.join(buildDir, 'tests', 'harness_hub_ws'), ['--dir', dir, '--port', '0'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: harness.stdout });
  const [first] = await new Promise((resolve) => lines.once('line', (l) => resolve([l])));
  const ready = JSON.parse(first);
  assert.equal(ready[0], 'ready');
  port = ready[1];
});

after(() => {
  harness.stdin.end();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A client with a queue of what it received and a promise of how it closed.
function connect(urlPath = '/') {
  const ws = new WebSocket(`ws://127.0.0.1:${port}${urlPath}`);
  const queue = [];
  const waiters = [];
  ws.on('message', (data, isBinary) => {
    const m = { text: isBinary ? null : data.toString('utf8'), isBinary };
    const w = waiters.shift();
    if (w) w(m);
    else queue.push(m);
  });
  ws.closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
  ws.next = (ms = 10000) =>
    queue.length
      ? Promise.resolve(queue.shift())
      : new Promise((resolve, reject) => {
          const t = setTimeout(() => reject(new Error('no message')), ms);
          waiters.push((m) => {
            clearTimeout(t);
            resolve(m);
          });
        });
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

test('every client, the sender included, gets each text unchanged and in order', async () => {
  const a = await connect('/');
  const b = await connect('/scoreboard?screen=2');
  const texts = ['A', 'B', 'Zoë ✓ 🐎', '{"type":"panelControl","payload":{"mode":"daytime"}}', ''];
  for (const t of texts) a.send(t);
  for (const ws of [a, b]) {
    const got = [];
    for (let i = 0; i < texts.length; i++) got.push((await ws.next()).text);
    assert.deepEqual(got, texts);
  }
  a.close();
  b.close();
});

test('binary frames are not published', async () => {
  const a = await connect();
  const b = await connect();
  a.send(Buffer.from([0, 1, 2]), { binary: true });
  a.send('after binary');
  assert.deepEqual(await b.next(), { text: 'after binary', isBinary: false });
  a.close();
  b.close();
});

test('invalid UTF-8 in a text frame ends only that connection, with 1007', async () => {
  const bad = await connect();
  const watcher = await connect();
  bad.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: false });
  assert.equal((await bad.closed).code, 1007);
  const other = await connect();
  other.send('still relaying');
  assert.equal((await watcher.next()).text, 'still relaying');
  other.close();
  watcher.close();
});

test('a message over 1 MiB ends its connection with 1009; the others go on', async () => {
  const big = await connect();
  const watcher = await connect();
  big.send('x'.repeat(2 * 1024 * 1024));
  assert.equal((await big.closed).code, 1009);
  const other = await connect();
  other.send('after the big one');
  assert.equal((await watcher.next()).text, 'after the big one');
  other.close();
  watcher.close();
});
