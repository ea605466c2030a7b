// Test-only stand-in for the desktop shell's command bridge. The page's calls reach
// this process through an exposed function: each is recorded and answered here.
// Page-side events (commands posted, sockets opened) are also logged in the page, in
// the order the page made them.
import { hex } from '../../src/test/bytes.js';

/** A reply already in the bridge's JSON text, {"ok":…}: the page parses it, as the window's bridge does. */
export class ReplyText {
  constructor(text) {
    this.text = text;
  }
}

/**
 * answers: { [cmd]: value | ReplyText | (args) => value | ReplyText } ; a function that
 * throws answers with {ok: false, error: <thrown text>}. Unknown commands answer null.
 */
export async function installStandIn(page, { hubPort, answers = {} } = {}) {
  const calls = [];
  const table = { ...answers };
  await page.exposeFunction('__valdrinInvoke', async (cmd, args) => {
    calls.push({ cmd, args });
    const answer = table[cmd];
    try {
      const value = typeof answer === 'function' ? await answer(args) : answer ?? null;
      // A long passage log goes across as one text rather than as thousands of objects.
      if (value instanceof ReplyText) return value.text;
      return { ok: true, value };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : error };
    }
  });
  await page.addInitScript(({ hubPort: port }) => {
    window.__valdrinEvents = [];
    // What the page has been answered, and which of its sockets have closed: conditions
    // the tests wait for instead of waiting a fixed time.
    window.__valdrinAnswered = [];
    window.__valdrinSocketsClosed = [];
    window.webkit = {
      messageHandlers: {
        valdrin: {
          postMessage(message) {
            window.__valdrinEvents.push(`cmd ${message.cmd}`);
            return window.__valdrinInvoke(message.cmd, message.args)
              .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply))
              .then((answer) => {
                window.__valdrinAnswered.push(message.cmd);
                return answer;
              });
          },
        },
      },
    };
    // The page always dials the hub's fixed port; the test hub listens elsewhere.
    const NativeSocket = window.WebSocket;
    window.WebSocket = class extends NativeSocket {
      constructor(url, protocols) {
        window.__valdrinEvents.push(`socket ${url}`);
        const target = url === 'ws://localhost:21000/' && port ? `ws://127.0.0.1:${port}/` : url;
        super(target, protocols);
        this.addEventListener('close', () => window.__valdrinSocketsClosed.push(url));
      }
    };
  }, { hubPort });
  return {
    calls,
    answers: table,
    commands: () => calls.map((c) => c.cmd),
    writes: () => calls.filter((c) => c.cmd === 'serial_write_bytes').map((c) => hex(c.args.data)),
    events: () => page.evaluate(() => window.__valdrinEvents.slice()),
    /** Resolves once the page has had the answer to `cmd` and rendered after it. */
    async answered(cmd) {
      await page.waitForFunction((name) => window.__valdrinAnswered.includes(name), cmd);
      await settled(page);
    },
    /** Resolves once one of the page's sockets has closed and the page rendered after it. */
    async socketClosed() {
      await page.waitForFunction(() => window.__valdrinSocketsClosed.length > 0);
      await settled(page);
    },
  };
}

/** Resolves after the page's next frame and the tasks queued before it. */
export function settled(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}
