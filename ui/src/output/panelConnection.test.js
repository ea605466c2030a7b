import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LED_SCOREBOARD, MLED, MODULO, PanelLink, WINDOW,
} from './panelConnection.js';

const RIDER = { startNo: 12, rider: 'Anna', time: '61.23', rank: 3, faults: 4, totalFaults: 4 };
const mled = (line, text) => `\x02${line} ${text}\n`;
const modulo = (line, bright, text) => `\x02${line}${bright}${text}\n`;
const ALL_MLED = [mled(1, '61.23'), mled(2, '4'), mled(3, '12'), mled(4, ''), mled(6, 'Anna'), mled(7, '3'), mled(8, ''), mled(9, '')].join('');
const MODULO_LINE2 = '4 61.23'.padEnd(30);

const settle = async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); };

/** A link over a form the test changes in place, and what reached panel_write_frames. */
function linked(fields = {}) {
  const form = {
    type: MLED, port: 'COM8', baud: 9600, mode: 'timekeeping', brightness: '3', output: RIDER, runningTime: null, ...fields,
  };
  const sent = [];
  const link = new PanelLink(() => form, { send: async (portName, baud, data) => { sent.push({ portName, baud, data }); } });
  const build = async () => { link.build(); await settle(); };
  return {
    form, link, build, sent, data: () => sent.map((s) => s.data),
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('Connect and Disconnect', () => {
  it.each([
    ['no port', { port: '' }],
    ['Window', { type: WINDOW }],
    ['"LED Scoreboard"', { type: LED_SCOREBOARD }],
  ])('with %s: Connect does nothing and no build sends', async (_, fields) => {
    const p = linked(fields);
    expect(p.link.connect()).toBe(false);
    p.form.type = MLED;
    p.form.port = 'COM8';
    await p.build();
    expect(p.sent).toEqual([]);
  });

  it('Disconnect with a browser type shown leaves the link connected', async () => {
    const p = linked();
    p.link.connect();
    p.form.type = WINDOW;
    expect(p.link.disconnect()).toBe(false);
    p.form.type = MLED;
    await p.build();
    expect(p.data()).toEqual([ALL_MLED]);
  });

  it('a second Connect starts again from an empty cache: every line goes again', async () => {
    const p = linked();
    p.link.connect();
    await p.build();
    p.link.disconnect();
    p.link.connect();
    await p.build();
    expect(p.data()).toEqual([ALL_MLED, ALL_MLED]);
  });
});

describe('each build takes the type and port chosen at that moment', () => {
  it('a type changed while connected: its own builder, nothing for a browser type or no port, then on again', async () => {
    const p = linked();
    p.link.connect();
    await p.build();
    p.form.type = MODULO;
    p.form.output = { ...RIDER, startNo: null, rider: '' };
    await p.build();
    p.form.type = WINDOW;
    p.form.output = { ...RIDER, time: '5.00' };
    await p.build();
    p.form.type = MLED;
    p.form.port = '';
    await p.build();
    p.form.port = 'COM9';
    await p.build();
    expect(p.sent).toEqual([
      { portName: 'COM8', baud: 9600, data: ALL_MLED },
      { portName: 'COM8', baud: 9600, data: modulo(1, '3', ' '.repeat(20)) + modulo(2, '3', MODULO_LINE2) },
      { portName: 'COM9', baud: 9600, data: mled(1, '5.00') },
    ]);
  });
});

describe('the "TAG Modulo" build timer', () => {
  it('builds every 500 ms with the form as it is then, brightness included', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const p = linked({ type: MODULO, output: { ...RIDER, startNo: null, rider: '' } });
    p.link.connect();
    await p.build();
    p.form.brightness = '1';
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(p.data()).toEqual([
      modulo(1, '3', ' '.repeat(20)) + modulo(2, '3', MODULO_LINE2),
      modulo(1, '1', ' '.repeat(20)) + modulo(2, '1', MODULO_LINE2),
    ]);
  });

  it.each([
    ['Disconnect', (p) => p.link.disconnect()],
    // The timer came with the Modulo connection, not with the type shown at its end.
    ['Disconnect with "FDS MLED" shown by then', (p) => { p.form.type = MLED; p.link.disconnect(); }],
    ['the form going away', (p) => p.link.close()],
  ])('one timer from Connect, none after %s', async (_, end) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const p = linked({ type: MODULO });
    p.link.connect();
    p.link.connect();
    expect(vi.getTimerCount()).toBe(1);
    end(p);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('"FDS MLED" runs none: it builds after the renders alone', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    linked().link.connect();
    expect(vi.getTimerCount()).toBe(0);
  });
});
