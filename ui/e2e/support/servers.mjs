// The program's own hub WebSocket server and HTTP server, started by the web harness
// on free loopback ports, serving the built pages from ui/dist.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.VALDRIN_BUILD_DIR ?? join(uiDir, '..', 'build');
export const distDir = join(uiDir, 'dist');
export const harnessPath = process.env.VALDRIN_WEB_HARNESS ?? join(buildDir, 'tests', 'harness_web');
export const screenshotDir = process.env.VALDRIN_SCREENSHOT_DIR ?? join(buildDir, 'screenshots');

/**
 * A loopback port where no WebSocket hub answers: held by a server that drops every
 * connection, so that no other program can take it meanwhile.
 */
export function deadPort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer((socket) => socket.destroy());
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolvePort({ port: server.address().port, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/**
 * Starts the harness on ports the system chooses; resolves once both servers listen.
 * `call(cmd, args)` runs one of the back end's commands through its command path and
 * resolves with the value (or rejects with the error text), `callForText` with the
 * reply's JSON text; `recordPulses` appends
 * PulseRows to its passage log through the event recorder.
 */
export async function startServers() {
  if (!existsSync(harnessPath)) throw new Error(`web harness not built: ${harnessPath}`);
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`front end not built: ${distDir}`);
  const child = spawn(harnessPath, [distDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const pending = new Map();
  let nextId = 1;
  let onLine = () => {};
  // Replies can be megabytes long: look for the end of a line in new text only.
  let pieces = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    let from = 0;
    let end;
    while ((end = chunk.indexOf('\n', from)) >= 0) {
      pieces.push(chunk.slice(from, end));
      const line = pieces.join('');
      pieces = [];
      from = end + 1;
      onLine(line);
    }
    if (from < chunk.length) pieces.push(chunk.slice(from));
  });
  // Calls still on their way when the harness stops find its input closed.
  child.stdin.on('error', () => {});
  // The harness stops at the end of its standard input, so it ends with this process
  // even when the test run is killed.
  const ready = new Promise((resolveReady, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`harness not ready: ${output}`)), 60_000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`harness exited with ${code}: ${output}`));
    });
    onLine = (line) => {
      output += `${line}\n`;
      const ready = /^ready (\d+) (\d+)$/.exec(line);
      if (ready) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolveReady([Number(ready[1]), Number(ready[2])]);
      }
    };
  });
  let hubPort;
  let httpPort;
  try {
    [hubPort, httpPort] = await ready;
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  onLine = (line) => {
    const space = line.indexOf(' ');
    const word = line.slice(0, space);
    if (word === 'reply') {
      const second = line.indexOf(' ', space + 1);
      const id = line.slice(space + 1, second);
      pending.get(id)?.(line.slice(second + 1));
      pending.delete(id);
    } else if (word === 'recorded') {
      pending.get('recorded')?.(Number(line.slice(space + 1)));
      pending.delete('recorded');
    }
  };
  const ask = (key, line) => new Promise((resolveAnswer) => {
    pending.set(key, resolveAnswer);
    child.stdin.write(`${line}\n`);
  });
  const exited = new Promise((r) => child.once('exit', r));
  return {
    hubPort,
    httpPort,
    baseUrl: `http://127.0.0.1:${httpPort}/`,
    hubUrl: `ws://127.0.0.1:${hubPort}/`,
    async call(cmd, args = {}) {
      const reply = JSON.parse(await this.callForText(cmd, args));
      if (reply.ok) return reply.value;
      throw reply.error;
    },
    /** The reply as the bridge's JSON text, {"ok":…}. */
    callForText(cmd, args = {}) {
      const id = String(nextId++);
      return ask(id, `call ${id} ${JSON.stringify({ cmd, args })}`);
    },
    /** Appends `count` PulseRows from `firstTicks`, `stepMs` apart, nodes A, 1, 2, 3 in turn. */
    recordPulses(count, firstTicks, stepMs) {
      return ask('recorded', `pulses ${count} ${firstTicks} ${stepMs}`);
    },
    /** Ends the harness: closing its standard input asks it to stop. */
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/**
 * The servers of a test file: started (with the screenshot folder made) before its first
 * test and stopped after its last. The object returned takes their ports, addresses and
 * methods once they run.
 */
export function serversForFile() {
  const servers = {};
  before(async () => {
    await mkdir(screenshotDir, { recursive: true });
    Object.assign(servers, await startServers());
  });
  after(async () => {
    await servers.stop?.();
  });
  return servers;
}
