// The program's own hub WebSocket server and HTTP server, started by the web harness
// on free loopback ports, serving the built pages from ui/dist.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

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

/** Starts the harness on ports the system chooses; resolves once both servers listen. */
export async function startServers() {
  if (!existsSync(harnessPath)) throw new Error(`web harness not built: ${harnessPath}`);
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`front end not built: ${distDir}`);
  const child = spawn(harnessPath, [distDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  // The harness stops at the end of its standard input, so it ends with this process
  // even when the test run is killed.
  let output = '';
  const ready = new Promise((resolveReady, reject) => {
    const timer = setTimeout(() => reject(new Error(`harness not ready: ${output}`)), 60_000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`harness exited with ${code}: ${output}`));
    });
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const ready = /^ready (\d+) (\d+)$/m.exec(output);
      if (ready) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolveReady([Number(ready[1]), Number(ready[2])]);
      }
    });
  });
  let hubPort;
  let httpPort;
  try {
    [hubPort, httpPort] = await ready;
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  const exited = new Promise((r) => child.once('exit', r));
  return {
    hubPort,
    httpPort,
    baseUrl: `http://127.0.0.1:${httpPort}/`,
    hubUrl: `ws://127.0.0.1:${hubPort}/`,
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
