// Stand-ins for the shell's command bridge and the hub socket in component tests.
import { vi } from 'vitest';

/**
 * Installs window.webkit.messageHandlers.valdrin. `answers[cmd]` is a value, or a
 * function of the args that returns one or throws the error text.
 */
export function installBridge(answers = {}) {
  const calls = [];
  const postMessage = vi.fn(async ({ cmd, args }) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    try {
      const value = typeof answer === 'function' ? await answer(args) : answer ?? null;
      return { ok: true, value };
    } catch (error) {
      return { ok: false, error };
    }
  });
  window.webkit = { messageHandlers: { valdrin: { postMessage } } };
  return { calls, commands: () => calls.map((c) => c.cmd) };
}

export class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  static instances = [];

  constructor(url) {
    this.url = url;
    this.readyState = FakeSocket.CONNECTING;
    this.sent = [];
    FakeSocket.instances.push(this);
  }

  send(text) {
    if (this.readyState !== FakeSocket.OPEN) throw new Error('not open');
    this.sent.push(text);
  }

  close() {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code: 1000 });
  }

  // Test side.
  serverOpens() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }

  serverSends(text) {
    this.onmessage?.({ data: text });
  }

  serverFails() {
    this.onerror?.({ type: 'error' });
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code: 1006 });
  }
}

export function installSocket() {
  FakeSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  return FakeSocket;
}
