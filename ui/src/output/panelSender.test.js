import { afterEach, describe, expect, it, vi } from 'vitest';
import { MledFrameBuilder } from './mledFrameBuilder.js';
import { ModuloFrameBuilder } from './moduloFrameBuilder.js';
import { makePanelState } from './panelState.js';
import { PanelSender } from './panelSender.js';

const mled = (line, text) => `\x02${line} ${text}\n`;
const RIDER = { startNo: 12, rider: 'Anna', time: '61.23', rank: 3, faults: 4, totalFaults: 4 };
const ALL_LINES = [mled(1, '61.23'), mled(2, '4'), mled(3, '12'), mled(4, ''), mled(6, 'Anna'), mled(7, '3'), mled(8, ''), mled(9, '')].join('');
const state = (fields = {}) => makePanelState('timekeeping', { ...RIDER, ...fields }, null);

const settle = async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); };

/** A panel_write_frames whose calls are recorded and answered by the test, one by one. */
function manualSend() {
  const calls = [];
  const send = vi.fn((portName, baud, data) => new Promise((resolve, reject) => {
    calls.push({ portName, baud, data, resolve, reject });
  }));
  return { send, calls, sent: () => calls.map(({ portName, baud, data }) => ({ portName, baud, data })) };
}

/** A panel_write_frames that answers at once: null, or the error text `fail(call number)` gives. */
function answeringSend(fail = () => null) {
  const calls = [];
  const send = vi.fn(async (portName, baud, data) => {
    calls.push({ portName, baud, data });
    const error = fail(calls.length);
    if (error) throw error;
    return null;
  });
  return { send, calls };
}

function connectedMled() {
  const b = new MledFrameBuilder();
  b.connect();
  return b;
}

/** A sender whose first batch, every line of an "FDS MLED" builder b, is in flight to portName. */
async function firstBatchInFlight(portName = 'COM8') {
  const w = manualSend();
  const sender = new PanelSender(w.send);
  const b = connectedMled();
  sender.submit(portName, 9600, b.buildFrames(state()), b);
  await settle();
  return { w, sender, b };
}

/** `count` builds of b with the same state, each submitted for COM8 and its answer awaited. */
async function submitBuilds(sender, b, count, fields = {}) {
  for (let build = 0; build < count; build += 1) {
    sender.submit('COM8', 9600, b.buildFrames(state(fields)), b);
    await settle();
  }
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('a batch goes to the port it was built for', () => {
  it('a port change while a batch is in flight: the waiting lines go to the old port, the later ones to the new', async () => {
    const { w, sender, b } = await firstBatchInFlight('/dev/ttyUSB0');
    sender.submit('/dev/ttyUSB0', 9600, b.buildFrames(state({ time: '5.00', rank: 1 })), b);
    sender.submit('/dev/ttyUSB1', 9600, b.buildFrames(state({ time: '6.00', rank: 1 })), b);
    sender.submit('/dev/ttyUSB1', 19200, b.buildFrames(state({ time: '7.00', rank: 1 })), b);
    expect(w.calls).toHaveLength(1);
    for (let i = 0; i < 4; i += 1) {
      w.calls.at(-1).resolve(null);
      await settle();
    }
    expect(w.sent()).toEqual([
      { portName: '/dev/ttyUSB0', baud: 9600, data: ALL_LINES },
      { portName: '/dev/ttyUSB0', baud: 9600, data: mled(1, '5.00') + mled(7, '1') },
      { portName: '/dev/ttyUSB1', baud: 9600, data: mled(1, '6.00') },
      { portName: '/dev/ttyUSB1', baud: 19200, data: mled(1, '7.00') },
    ]);
  });

  it('builds for the same port meanwhile still make one batch, the newest text of each line winning', async () => {
    const { w, sender, b } = await firstBatchInFlight();
    for (const time of ['1', '2', '3']) sender.submit('COM8', 9600, b.buildFrames(state({ time })), b);
    w.calls[0].resolve(null);
    await settle();
    expect(w.sent().map((c) => c.data)).toEqual([ALL_LINES, mled(1, '3')]);
  });
});

describe('nothing counts as sent that was not written', () => {
  it.each([
    ['Disconnect (reset)', (sender) => sender.reset()],
    ['the form going away (close)', (sender) => sender.close()],
  ])('%s: the waiting lines leave the builder\'s cache', async (_, drop) => {
    const { w, sender, b } = await firstBatchInFlight();
    sender.submit('COM8', 9600, b.buildFrames(state({ time: '5.00', rider: 'Zoë' })), b);
    expect([b.last.get(1), b.last.get(6)]).toEqual(['5.00', 'Zoë']);
    drop(sender);
    expect([b.last.has(1), b.last.has(6), b.last.get(3)]).toEqual([false, false, '12']);
    // The batch in flight fails late: its lines leave the cache too.
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    w.calls[0].reject('Operation timed out');
    await settle();
    expect(b.last.size).toBe(0);
    expect(w.calls).toHaveLength(1);
  });

  it('a waiting line that another builder\'s frame replaces leaves the first builder\'s cache', async () => {
    const { w, sender, b: m } = await firstBatchInFlight();
    const t = new ModuloFrameBuilder();
    t.connect();
    sender.submit('COM8', 9600, m.buildFrames(state({ time: '5.00' })), m);
    sender.submit('COM8', 9600, t.buildFrames(state({ time: '5.00' })), t);
    expect(m.last.has(1)).toBe(false);
    w.calls[0].resolve(null);
    await settle();
    expect(w.calls[1].data).toBe(t.frame(1, '12 Anna'.padEnd(20, ' ')) + t.frame(2, '4 5.00'.padEnd(30, ' ')));
  });
});

describe('failed batches', () => {
  it('a held or missing port: the batch goes again with every build until it is written', async () => {
    const errors = ['Device or resource busy', 'No such file or directory', 'Operation timed out'];
    const w = answeringSend((n) => errors[n - 1]);
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    await submitBuilds(sender, b, 5);
    expect(w.calls.map((c) => c.data)).toEqual(Array(4).fill(ALL_LINES));
    expect(debug.mock.calls).toEqual(errors.map((e) => ['panelSendFrames error:', e]));
  });

  it.each([
    ['the command refuses its arguments', 'invalid args `baud` for command `panel_write_frames`: expected an unsigned 32-bit integer'],
    ['the bridge refuses the message', 'invalid command message: expected an object {cmd: string, args: object}'],
    ['the port refuses the speed', 'Invalid argument'],
  ])('%s: tried once more, then dropped and logged; a new text goes out and is tried once more too', async (_, error) => {
    const w = answeringSend(() => error);
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    await submitBuilds(sender, b, 5);
    expect(w.calls.map((c) => c.data)).toEqual([ALL_LINES, ALL_LINES]);
    expect(debug).toHaveBeenLastCalledWith('panelSendFrames dropped:', [1, 2, 3, 4, 6, 7, 8, 9], error);
    await submitBuilds(sender, b, 5, { time: '1.00' });
    expect(w.calls.slice(2).map((c) => c.data)).toEqual([mled(1, '1.00'), mled(1, '1.00')]);
  });

  it('a refused batch that goes through on its second try is not dropped', async () => {
    const w = answeringSend((n) => (n === 1 ? 'invalid command message: expected an object {cmd: string, args: object}' : null));
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    await submitBuilds(sender, b, 2);
    expect(w.calls.map((c) => c.data)).toEqual([ALL_LINES, ALL_LINES]);
    expect(b.last.size).toBe(8);
  });
});
