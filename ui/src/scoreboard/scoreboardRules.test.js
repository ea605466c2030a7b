import { describe, expect, it } from 'vitest';
import { parseHubMessage } from '../hub/hubMessage.js';
import { formatSeconds } from './formatSeconds.js';
import {
  DEFAULT_COUNTDOWN, INITIAL_SCOREBOARD, applyOutput, countdownStartOf, readOutput, scoreboardReducer,
} from './scoreboardState.js';
import { penaltyColumn, rankText, statusLine, timeColumn } from './scoreboardColumns.js';

const text = (type, payload) => JSON.stringify({ type, payload });
const T0 = 1_800_000_000_000;

/** The state after a series of outputs, each applied at its own instant. */
function after(...outputs) {
  let state = { ...INITIAL_SCOREBOARD, connected: true };
  for (const [payload, now = T0] of outputs) {
    const message = parseHubMessage(text('output', payload));
    state = scoreboardReducer(state, { type: 'message', message, now });
  }
  return state;
}
const tickAt = (state, now) => scoreboardReducer(state, { type: 'tick', now });
const columns = (state) => [timeColumn(state), penaltyColumn(state)];

describe('formatSeconds', () => {
  it.each([
    [-0.04, 1, '0.0'],
    [-0.5, 1, '0.5'],
    [-0.5, 2, '0.50'],
    [-1.25, 2, '-1.25'],
    [-1.25, 1, '-1.2'],
    [0.25, 1, '0.3'],
    [0.125, 2, '0.13'],
    [1.45, 1, '1.5'],
    [0.05, 1, '0.1'],
    [-0.25, 1, '0.2'],
    [-2.25, 1, '-2.2'],
    [61.456, 2, '61.46'],
    [1.005, 2, '1.01'],
    [0.145, 2, '0.15'],
    [61.455, 2, '61.46'],
    [12.3, 1, '12.3'],
    [45, 1, '45.0'],
    [0, 2, '0.00'],
    [NaN, 1, '0.0'],
    [NaN, 2, '0.00'],
    [Infinity, 1, '0.0'],
    [-Infinity, 2, '0.00'],
    ['12.3', 1, '0.0'],
    [undefined, 2, '0.00'],
  ])('formatSeconds(%s, %i) is %s', (seconds, decimals, expected) => {
    expect(formatSeconds(seconds, decimals)).toBe(expected);
  });
});

describe('readOutput', () => {
  it.each([
    ['keeps its 18 plain fields, drops others and nulls',
      {
        id: 1, rank: 2, baseTime: 3, time: '4', previousTime: 5, countDownValue: 6, startNo: '7',
        rider: 'R', horse: 'H', faults: 4, totalFaults: 8, fenceFaults: 999, timeFaults: 1,
        timeToBeatTime: 9, timeToBeatDiff: 10, timekeepingOutputId: 11, phase: 1, round: 2,
        timeAdded: 3, competitionId: 'c', running: 1, countDown: 'yes',
      },
      {
        running: true, countDown: true, id: 1, rank: 2, baseTime: 3, time: '4', previousTime: 5,
        countDownValue: 6, startNo: '7', rider: 'R', horse: 'H', faults: 4, totalFaults: 8,
        fenceFaults: 999, timeFaults: 1, timeToBeatTime: 9, timeToBeatDiff: 10,
        timekeepingOutputId: 11, phase: 1, round: 2,
      }],
    ['null fields count as absent', { rider: null, rank: null, time: null }, { running: false, countDown: false }],
    ['an array payload is an object', [1, 2], { running: false, countDown: false }],
  ])('an output %s', (_, payload, expected) => {
    expect(readOutput(payload)).toEqual(expected);
  });

  it.each([
    [0, false], ['', false], [null, false], [false, false], [undefined, false],
    ['0', true], ['false', true], [1, true], [-1, true], [{}, true], [[], true], [true, true],
  ])('running and countDown %j are %s', (value, expected) => {
    const output = readOutput({ running: value, countDown: value });
    expect([output.running, output.countDown]).toEqual([expected, expected]);
  });
});

describe('DEFAULT_COUNTDOWN', () => {
  it.each([
    [30, 30], [1.5, 1.5], [1, DEFAULT_COUNTDOWN], [0, DEFAULT_COUNTDOWN], [-5, DEFAULT_COUNTDOWN],
    [NaN, DEFAULT_COUNTDOWN], [null, DEFAULT_COUNTDOWN], ['30', DEFAULT_COUNTDOWN],
  ])('a countdown value %j starts from %s', (value, expected) => {
    expect(countdownStartOf(value)).toBe(expected);
  });

  it.each([
    [{ countDownValue: 30 }, '30.0'],
    [{ countDownValue: '30' }, '30.0'],
    [{ countDownValue: 1 }, '45.0'],
    [{ countDownValue: 0 }, '45.0'],
    [{ countDownValue: -10 }, '45.0'],
    [{ countDownValue: 'abc' }, '45.0'],
    [{ countDownValue: '' }, '45.0'],
    [{}, '45.0'],
    [{ countDownValue: null }, '45.0'],
  ])('a countdown output %j shows %s', (fields, expected) => {
    const state = after([{ countDown: true, ...fields }]);
    expect(state).toMatchObject({ countDown: true, running: false, ticking: true });
    expect(columns(state)).toEqual([expected, '0']);
  });
});

describe('the clock', () => {
  it('counts a countdown down in tenths to 0.0 and stays there', () => {
    let state = after([{ countDown: true, countDownValue: 30 }]);
    const seen = [];
    for (const ms of [100, 200, 1000, 29_900, 30_000, 31_000, 60_000]) {
      state = tickAt(state, T0 + ms);
      seen.push(timeColumn(state));
    }
    expect(seen).toEqual(['29.9', '29.8', '29.0', '0.1', '0.0', '0.0', '0.0']);
    expect(state.ticking).toBe(true);
  });

  it('restarts the countdown from each countdown output', () => {
    let state = after([{ countDown: true, countDownValue: 30 }, T0], [{ countDown: true, countDownValue: 28 }, T0 + 1000]);
    expect(timeColumn(state)).toBe('28.0');
    state = tickAt(state, T0 + 1500);
    expect(timeColumn(state)).toBe('27.5');
  });

  it('runs a running time on from its value and stops it on a stopped output', () => {
    let state = after([{ running: true, time: '12.3' }]);
    expect(columns(state)).toEqual(['12.3', '0']);
    state = tickAt(state, T0 + 100);
    expect(timeColumn(state)).toBe('12.4');
    state = tickAt(state, T0 + 2000);
    expect(timeColumn(state)).toBe('14.3');
    state = scoreboardReducer(state, {
      type: 'message', message: parseHubMessage(text('output', { time: 61.456 })), now: T0 + 3000,
    });
    expect(state).toMatchObject({ running: false, countDown: false, ticking: false });
    expect(timeColumn(state)).toBe('61.46');
    expect(tickAt(state, T0 + 4000)).toBe(state);
  });

  it('treats countDown and running together as running: the countdown ends', () => {
    const state = after([{ countDown: true, countDownValue: 30 }], [{ countDown: true, running: true, time: 5 }, T0 + 500]);
    expect(state).toMatchObject({ running: true, countDown: false });
    expect(columns(tickAt(state, T0 + 600))).toEqual(['5.1', '0']);
  });

  it.each([
    [{ time: -0.5 }, '0.50', '0.50'],
    [{ time: -1.25 }, '-1.25', '-1.25'],
    [{ time: 'abc' }, '0.00', '0.00'],
    [{ time: '' }, '0.00', '0.00'],
    [{}, '0.00', '0.00'],
    [{ running: true, time: 'abc' }, '0.0', '0.0'],
    [{ running: true, time: '' }, '0.0', '0.3'],
    [{ running: true }, '0.0', '0.3'],
  ])('an output %j shows the time %s, and %s 300 ms later', (payload, shownNow, shownLater) => {
    const state = after([payload]);
    expect(timeColumn(state)).toBe(shownNow);
    expect(timeColumn(tickAt(state, T0 + 300))).toBe(shownLater);
  });

  it('returns the same state for a tick that changes no text', () => {
    const state = tickAt(after([{ running: true, time: 1 }]), T0 + 100);
    expect(tickAt(state, T0 + 120)).toBe(state);
  });

  it('stops the timer and freezes the values when the socket closes', () => {
    const state = scoreboardReducer(after([{ running: true, time: 3 }]), { type: 'closed' });
    expect(state).toMatchObject({ connected: false, running: true, ticking: false, timeText: '3.0' });
    expect(tickAt(state, T0 + 5000)).toBe(state);
  });
});

describe('the penalty, time and rank columns', () => {
  it.each([
    ['fenceFaults 999', { fenceFaults: 999 }, ['0.00', 'ELI'], true],
    ['fenceFaults "999"', { fenceFaults: '999' }, ['0.00', 'ELI'], true],
    ['fenceFaults 666 while running', { fenceFaults: 666, running: true, time: 3 }, ['0.00', 'RET'], true],
    ['fenceFaults 555', { fenceFaults: 555 }, ['0.00', 'NS'], true],
    ['fenceFaults 889', { fenceFaults: 889 }, ['0.00', 'NO-SHOW'], true],
    ['fenceFaults "999.0"', { fenceFaults: '999.0', time: 4 }, ['4.00', '0'], false],
    ['fenceFaults "toString"', { fenceFaults: 'toString', time: 4 }, ['4.00', '0'], false],
    ['fenceFaults 4', { fenceFaults: 4, faults: 4, time: 4 }, ['4.00', '4'], false],
    ['fenceFaults 999 in a countdown', { fenceFaults: 999, countDown: true, countDownValue: 30 }, ['30.0', '0'], true],
    ['totalFaults 8 and faults 4', { totalFaults: 8, faults: 4 }, ['0.00', '8 (4)'], false],
    ['totalFaults 4 and faults 4', { totalFaults: 4, faults: 4 }, ['0.00', '4'], false],
    ['totalFaults "4" and faults 4', { totalFaults: '4', faults: 4 }, ['0.00', '4'], false],
    ['totalFaults 8 without faults', { totalFaults: 8 }, ['0.00', '8 (0)'], false],
    ['totalFaults absent and faults 999', { faults: 999 }, ['0.00', '0'], false],
    ['faults 666', { faults: 666 }, ['0.00', '0'], false],
    ['faults 777', { faults: 777 }, ['0.00', '0'], false],
    ['faults "999", a text, as absent', { faults: '999' }, ['0.00', '0'], false],
    ['faults 12', { faults: 12 }, ['0.00', '12'], false],
    ['neither faults', {}, ['0.00', '0'], false],
    ['totalFaults 8 in a countdown', { totalFaults: 8, countDown: true, countDownValue: 30 }, ['30.0', '0'], false],
  ])('%s', (_, payload, expected, penalised) => {
    const state = after([payload]);
    expect(columns(state)).toEqual(expected);
    expect(state.penalised).toBe(penalised);
  });

  it('clears the penalty when an output has no fenceFaults', () => {
    const state = after([{ fenceFaults: 999 }], [{ time: 7 }]);
    expect(state).toMatchObject({ penalised: false, fenceFaults: null });
    expect(columns(state)).toEqual(['7.00', '0']);
  });

  it('keeps start number, rider, horse and rank when an output lacks them or has them null', () => {
    const first = { startNo: 12, rider: 'Anna', horse: 'Bolt', rank: 3 };
    for (const second of [{}, { startNo: null, rider: null, horse: null, rank: null }]) {
      expect(after([first], [second])).toMatchObject(first);
    }
    expect(after([first], [{ rider: 'Ben', rank: 999 }])).toMatchObject({ startNo: 12, rider: 'Ben', horse: 'Bolt', rank: 999 });
  });

  it.each([
    [null, '—'], [999, '—'], ['999', '999'], [3, '3'], [0, '0'], ['—', '—'],
  ])('rank %j shows %s', (rank, expected) => {
    expect(rankText(rank)).toBe(expected);
  });
});

describe('the page state', () => {
  it('takes the first eight characters of the running time and redraws only when they change', () => {
    const at = (state, time) => scoreboardReducer(state, { type: 'message', message: { type: 'runningTime', time, ticks: 1 } });
    const first = at(INITIAL_SCOREBOARD, '12:34:56.789');
    expect(first.daytimeText).toBe('12:34:56');
    expect(at(first, '12:34:56.799')).toBe(first);
    expect(at(first, '12:34:5').daytimeText).toBe('12:34:5');
  });

  it('follows the mode and tells it on the status line', () => {
    let state = scoreboardReducer(INITIAL_SCOREBOARD, { type: 'open' });
    expect(statusLine(state)).toBe('WS connected • Mode: timekeeping');
    state = scoreboardReducer(state, { type: 'message', message: { type: 'panelControl', mode: 'daytime' } });
    expect(statusLine(scoreboardReducer(state, { type: 'closed' }))).toBe('WS disconnected • Mode: daytime');
  });

  it('applies an output without touching the state it was given', () => {
    const before = { ...INITIAL_SCOREBOARD };
    applyOutput(before, { running: true, countDown: false, time: 3 }, T0);
    expect(before).toEqual(INITIAL_SCOREBOARD);
  });
});
