import { afterEach, describe, expect, it, vi } from 'vitest';
import { MledFrameBuilder } from './mledFrameBuilder.js';
import { ModuloFrameBuilder } from './moduloFrameBuilder.js';
import { makePanelState } from './panelState.js';
import { PanelSender, refusalOf } from './panelSender.js';

const mled = (line, text) => `\x02${line} ${text}\n`;
const RIDER = { startNo: 12, rider: 'Anna', time: '61.23', rank: 3, faults: 4, totalFaults: 4 };
const LINE_FRAMES = [mled(1, '61.23'), mled(2, '4'), mled(3, '12'), mled(4, ''), mled(6, 'Anna'), mled(7, '3'), mled(8, ''), mled(9, '')];
const ALL_LINES = LINE_FRAMES.join('');
const state = (fields = {}) => makePanelState('timekeeping', { ...RIDER, ...fields }, null);

const settle = async () => { for (let i = 0; i < 100; i += 1) await Promise.resolve(); };

/** A panel_write_frames whose calls are recorded and answered by the test, one by one. */
function manualSend() {
  const calls = [];
  const send = vi.fn((portName, baud, data) => new Promise((resolve, reject) => {
    calls.push({ portName, baud, data, resolve, reject });
  }));
  return { send, calls, sent: () => calls.map(({ portName, baud, data }) => ({ portName, baud, data })) };
}

/** A panel_write_frames that answers at once: null, or the error text `fail(call number, call)` gives. */
function answeringSend(fail = () => null) {
  const calls = [];
  const send = vi.fn(async (portName, baud, data) => {
    calls.push({ portName, baud, data });
    const error = fail(calls.length, calls.at(-1));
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

describe('what the panel receives follows the order of the builds', () => {
  it.each([
    ['a speed left and chosen again', [['COM8', 9600, '5.00'], ['COM8', 19200, '6.00'], ['COM8', 9600, '7.00']], ['COM8', 9600]],
    ['a port left and chosen again', [['COM8', 9600, '5.00'], ['COM9', 9600, '6.00'], ['COM8', 9600, '7.00']], ['COM8', 9600]],
    ['a new port and speed', [['COM8', 9600, '5.00'], ['COM9', 9600, '6.00'], ['COM9', 19200, '7.00']], ['COM9', 19200]],
  ])('%s while a batch is in flight: the newest text goes last, to the port and speed chosen last', async (_, builds, [portName, baud]) => {
    const { w, sender, b } = await firstBatchInFlight();
    for (const [port, speed, time] of builds) sender.submit(port, speed, b.buildFrames(state({ time, rank: 1 })), b);
    for (let i = 0; i < 3; i += 1) {
      w.calls.at(-1).resolve(null);
      await settle();
    }
    expect(w.sent()).toEqual([
      { portName: 'COM8', baud: 9600, data: ALL_LINES },
      { portName, baud, data: mled(1, '7.00') + mled(7, '1') },
    ]);
  });

  it('a port or speed chosen by a build that changes no line takes the waiting lines with it', async () => {
    const { w, sender, b } = await firstBatchInFlight();
    sender.submit('COM8', 9600, b.buildFrames(state({ time: '5.00' })), b);
    sender.submit('COM9', 19200, b.buildFrames(state({ time: '5.00' })), b);
    expect(b.buildFrames(state({ time: '5.00' }))).toEqual([]);
    w.calls[0].resolve(null);
    await settle();
    expect(w.sent().slice(1)).toEqual([{ portName: 'COM9', baud: 19200, data: mled(1, '5.00') }]);
  });

  it('builds meanwhile make one batch, the newest text of each line winning', async () => {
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

  it('a batch that fails at a held port after a newer build: each line still ends with its newest text', async () => {
    const { w, sender, b } = await firstBatchInFlight();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    sender.submit('COM8', 9600, b.buildFrames(state({ time: '5.00' })), b);
    w.calls[0].reject('Device or resource busy');
    await settle();
    w.calls[1].resolve(null);
    await settle();
    sender.submit('COM8', 9600, b.buildFrames(state({ time: '5.00' })), b);
    await settle();
    w.calls[2].resolve(null);
    await settle();
    expect(w.sent().map((c) => c.data)).toEqual([ALL_LINES, mled(1, '5.00'), ALL_LINES.replace('61.23', '5.00')]);
  });
});

describe('what a refusal is about', () => {
  it.each([
    ['Invalid argument', 'settings'],
    ['invalid args `baud` for command `panel_write_frames`: invalid value: integer `4294967296`, expected u32', 'settings'],
    ['invalid args `baud` for command `panel_write_frames`: invalid type: null, expected an unsigned 32-bit integer', 'settings'],
    ['invalid args `portName` for command `panel_write_frames`: invalid type: null, expected a string', 'settings'],
    ['invalid args `data` for command `panel_write_frames`: invalid type: null, expected a string', 'line'],
    ['invalid command message: expected an object {cmd: string, args: object}', 'line'],
    ['Device or resource busy', null],
    ['No such file or directory', null],
    ['Operation timed out', null],
    ['Input/output error', null],
    ['Command panel_write_frames not available outside the desktop window', null],
    [new Error('Invalid argument'), null],
  ])('%j: %s', (error, cause) => {
    expect(refusalOf(error)).toBe(cause);
  });
});

const SETTINGS_REFUSALS = [
  ['a speed of 0', 0, 'Invalid argument'],
  ['a speed beyond 32 bits', 4294967296, 'invalid args `baud` for command `panel_write_frames`: invalid value: integer `4294967296`, expected u32'],
  ['no speed', NaN, 'invalid args `baud` for command `panel_write_frames`: invalid type: null, expected an unsigned 32-bit integer'],
];

describe('a refusal of the port or the speed', () => {
  it.each(SETTINGS_REFUSALS)('%s: refused once, then held while the choice stays; a new choice gets every line at once', async (_, bad, error) => {
    const w = answeringSend((n, call) => (Object.is(call.baud, bad) ? error : null));
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    sender.submit('COM8', 9600, b.buildFrames(state({ startNo: 1, rider: 'Old Rider', rank: 1, faults: 0 })), b);
    await settle();
    sender.submit('COM8', bad, b.buildFrames(state({ startNo: 1, rider: 'Old Rider', rank: 1, faults: 0 })), b);
    for (const time of ['1.00', '1.00', '2.00']) {
      sender.submit('COM8', bad, b.buildFrames(state({ time })), b);
      await settle();
    }
    expect(w.calls.map((c) => c.baud)).toEqual([9600, bad]);
    expect(debug).toHaveBeenCalledWith('panelSendFrames error:', error);
    sender.submit('COM8', 9600, b.buildFrames(state({ time: '2.00' })), b);
    await settle();
    expect(w.calls.slice(2)).toEqual([{ portName: 'COM8', baud: 9600, data: mled(1, '2.00') + mled(2, '4') + mled(3, '12') + mled(6, 'Anna') + mled(7, '3') }]);
    expect(b.last.size).toBe(8);
  });

  it('a refusal that comes back after the operator has chosen again: the lines go to the new choice at once', async () => {
    const { w, sender, b } = await firstBatchInFlight();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    sender.submit('COM8', 19200, [], b);
    w.calls[0].reject('Invalid argument');
    await settle();
    expect(w.sent().slice(1)).toEqual([{ portName: 'COM8', baud: 19200, data: ALL_LINES }]);
  });

  it('held lines leave the builder\'s cache on Disconnect, and the refused choice is tried again after it', async () => {
    const w = answeringSend(() => 'Invalid argument');
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    await submitBuilds(sender, b, 3);
    sender.reset();
    expect(b.last.size).toBe(0);
    await submitBuilds(sender, b, 3);
    expect(w.calls.map((c) => c.data)).toEqual([ALL_LINES, ALL_LINES]);
  });
});

const BAD = 'invalid command message: expected an object {cmd: string, args: object}';
/** Refuses every batch that holds the text "Bad": a line the command can never write. */
const refusingBad = () => answeringSend((n, call) => (call.data.includes('Bad') ? BAD : null));

describe('a refusal of a line\'s own text', () => {
  it('the other lines of its batch still reach the panel, each on its own; the line is dropped and logged, and not sent again', async () => {
    const w = refusingBad();
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    await submitBuilds(sender, b, 5, { rider: 'Bad' });
    expect(w.calls.map((c) => c.data)).toEqual([
      ALL_LINES.replace('Anna', 'Bad'),
      ...LINE_FRAMES.map((frame) => frame.replace('Anna', 'Bad')),
    ]);
    expect(debug).toHaveBeenLastCalledWith('panelSendFrames dropped:', 6, BAD);
    // A new text for any line goes out, the line that was refused included.
    await submitBuilds(sender, b, 5, { rider: 'Good', time: '1.00' });
    expect(w.calls.slice(9).map((c) => c.data)).toEqual([mled(1, '1.00') + mled(6, 'Good')]);
  });

  it('a "TAG Modulo" line 1 built again and again with a refused text is not sent again; its next window is tried once', async () => {
    const w = answeringSend((n, call) => (call.data.includes('\x0213') ? BAD : null));
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const t = new ModuloFrameBuilder();
    t.connect();
    for (let build = 0; build < 12; build += 1) {
      sender.submit('COM8', 9600, t.buildFrames(state()), t);
      await settle();
    }
    expect(w.calls.map((c) => c.data)).toEqual([
      t.frame(1, '12 Anna'.padEnd(20, ' ')) + t.frame(2, '4 61.23'.padEnd(30, ' ')),
      t.frame(1, '12 Anna'.padEnd(20, ' ')),
      t.frame(2, '4 61.23'.padEnd(30, ' ')),
      t.frame(1, '2 Anna'.padEnd(20, ' ')),
    ]);
  });

  it('the memory belongs to a port and a line: the same text on another port is tried there, a refused speed counts for nothing', async () => {
    const w = answeringSend((n, call) => (call.baud === 0 ? 'Invalid argument' : null) ?? (call.data.includes('Bad') ? BAD : null));
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    for (const [port, baud] of [['COM8', 0], ['COM8', 9600], ['COM8', 9600], ['COM9', 9600], ['COM9', 9600]]) {
      sender.submit(port, baud, b.buildFrames(state({ rider: 'Bad' })), b);
      await settle();
    }
    expect(w.calls.map((c) => [c.portName, c.baud, c.data.includes('Bad') ? 'Bad' : c.data])).toEqual([
      ['COM8', 0, 'Bad'],
      ['COM8', 9600, 'Bad'],
      ...LINE_FRAMES.map((frame) => ['COM8', 9600, frame.includes('Anna') ? 'Bad' : frame]),
      ['COM9', 9600, 'Bad'],
    ]);
  });

  it('a batch refused once that goes through line by line loses nothing', async () => {
    const w = answeringSend((n) => (n === 1 ? BAD : null));
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const sender = new PanelSender(w.send);
    const b = connectedMled();
    await submitBuilds(sender, b, 2);
    expect(w.calls.map((c) => c.data).join('')).toBe(ALL_LINES + ALL_LINES);
    expect(w.calls).toHaveLength(9);
    expect(b.last.size).toBe(8);
  });
});
