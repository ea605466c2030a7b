import { describe, expect, it, vi } from 'vitest';
import { ensurePanelServer, openExternalUrl } from './panelServer.js';

describe('ensurePanelServer', () => {
  it('answers the port as soon as the health route answers', async () => {
    const sleep = vi.fn(async () => {});
    const fetchImpl = vi.fn()
      .mockRejectedValueOnce(new TypeError('refused'))
      .mockResolvedValueOnce({ ok: false })
      .mockResolvedValueOnce({ ok: true });
    await expect(ensurePanelServer({ call: async () => 8080, fetchImpl, sleep })).resolves.toBe(8080);
    expect(fetchImpl).toHaveBeenCalledTimes(3);
    expect(sleep.mock.calls).toEqual([[80], [80]]);
  });

  it('fails after ten tries, each followed by a pause, or when serve_start fails', async () => {
    const sleep = vi.fn(async () => {});
    const fetchImpl = vi.fn(async () => { throw new TypeError('refused'); });
    await expect(ensurePanelServer({ call: async () => 5000, fetchImpl, sleep })).rejects.toThrow('/api/health');
    expect(fetchImpl).toHaveBeenCalledTimes(10);
    expect(sleep).toHaveBeenCalledTimes(10);
    await expect(ensurePanelServer({ call: async () => { throw 'bind failed'; }, fetchImpl, sleep })).rejects.toBe('bind failed');
  });
});

describe('openExternalUrl', () => {
  const URL = 'http://127.0.0.1:8080/#/scoreboard';
  const win = (open, writeText = vi.fn(async () => {})) => ({ open, navigator: { clipboard: { writeText } } });

  it.each([
    ['the browser opens it', async () => null, () => null, ['browser']],
    ['no browser: a window of the web view', async () => { throw 'Failed to open URL: none'; }, () => null, ['browser', 'window']],
    ['no window either: the clipboard', async () => { throw 'no'; }, () => { throw new Error('blocked'); }, ['browser', 'window', 'clipboard']],
  ])('%s', async (_, browser, open, expected) => {
    const seen = [];
    const w = win(vi.fn((...args) => { seen.push('window'); expect(args).toEqual([URL, '_blank', 'noopener,noreferrer']); return open(); }),
      vi.fn(async (text) => { seen.push('clipboard'); expect(text).toBe(URL); }));
    const call = vi.fn(async (cmd, args) => { seen.push('browser'); expect([cmd, args]).toEqual(['open_in_browser', { url: URL }]); return browser(); });
    await openExternalUrl(URL, { call, win: w });
    expect(seen).toEqual(expected);
  });

  it('never fails, even when the clipboard refuses', async () => {
    const w = win(() => { throw new Error('blocked'); }, async () => { throw new Error('denied'); });
    await expect(openExternalUrl('x', { call: async () => { throw 'no'; }, win: w })).resolves.toBeUndefined();
    await expect(openExternalUrl('x', { call: async () => { throw 'no'; }, win: { open() { throw new Error('x'); }, navigator: {} } }))
      .resolves.toBeUndefined();
  });
});
