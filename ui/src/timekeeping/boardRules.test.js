import { describe, expect, it } from 'vitest';
import { parseHubMessage } from '../hub/hubMessage.js';
import {
  INITIAL_BOARD, INITIAL_BOARD_MODEL, boardReducer, getFenceKey, getPenaltyText,
  getRankText, getTimeText, mergeOutput, updateTime,
} from './boardRules.js';

const T0 = 1_800_000_000_000;
const text = (type, payload) => JSON.stringify({ type, payload });

/** A hub text as the page hands it over: read by the hub's parser, dropped when it refuses it. */
function receive(model, data, now) {
  const message = parseHubMessage(data);
  return message ? boardReducer(model, { type: 'message', message, now }) : model;
}

/** The model after a series of outputs, each merged at its own instant. */
function after(...outputs) {
  let model = INITIAL_BOARD_MODEL;
  for (const [payload, now = T0] of outputs) model = receive(model, text('output', payload), now);
  return model;
}
const columns = ({ state }) => [getTimeText(state), getPenaltyText(state), getRankText(state)];

describe('getFenceKey', () => {
  it.each([
    [0, '0'], [999, '999'], ['999', '999'], ['x', 'x'], [false, ''], [null, ''], [undefined, ''],
    ['', ''], [NaN, ''],
  ])('fenceFaults %j gives %j', (fenceFaults, expected) => {
    expect(getFenceKey({ fenceFaults })).toBe(expected);
  });
});

describe('the board at start', () => {
  it('shows 0.00 under Time, 0 under Pen and an empty Rank', () => {
    expect(columns(INITIAL_BOARD_MODEL)).toEqual(['0.00', 0, null]);
  });
});

describe('merging an output', () => {
  it('keeps absent keys, takes nulls and stores unknown keys', () => {
    const model = after(
      [{ startNo: 7, rider: 'Anna', horse: 'Bolt', rank: 2 }],
      [{ rider: null, competitionId: 'c1' }],
    );
    expect(model.state).toMatchObject({ startNo: 7, rider: null, horse: 'Bolt', rank: 2, competitionId: 'c1' });
  });

  it.each([
    // A text is no number of faults: it counts as absent.
    ['faults', [0, 0], [null, 0], [false, 0], ['', 0], [4, 4], ['4', 0]],
    ['timeAdded', [0, null], [false, null], ['', null], [2, 2], ['2', '2']],
  ])('takes %s only when it counts as true', (field, ...cases) => {
    for (const [value, expected] of cases) {
      expect(after([{ [field]: value }]).state[field]).toBe(expected);
    }
  });

  it('recomputes isEliminated from fenceFaults, over the payload\'s own value', () => {
    expect(after([{ fenceFaults: 999 }]).state.isEliminated).toBe(true);
    expect(after([{ fenceFaults: '666' }]).state.isEliminated).toBe(true);
    expect(after([{ fenceFaults: 4, isEliminated: true }]).state.isEliminated).toBe(false);
    expect(after([{ fenceFaults: 999 }], [{}]).state.isEliminated).toBe(false);
  });

  it.each([
    ['null', null], ['a number', 5], ['a text', 'rider'],
  ])('ignores a payload that is %s', (_, payload) => {
    const before = after([{ rider: 'Anna', time: 12 }]);
    expect(receive(before, text('output', payload), T0)).toBe(before);
    expect(mergeOutput(before, payload, T0)).toBeNull();
  });

  it.each([
    ['not JSON', 'not json'], ['null', 'null'], ['another type', text('runningTime', { time: '12:00:00.000', ticks: 1 })],
    ['a panelControl', text('panelControl', { mode: 'blank' })],
  ])('drops %s without a redraw', (_, data) => {
    const before = after([{ rider: 'Anna' }]);
    expect(receive(before, data, T0)).toBe(before);
  });

  it('does not change the payload it was given', () => {
    const payload = { fenceFaults: 999, time: '3.456' };
    mergeOutput(INITIAL_BOARD_MODEL, payload, T0);
    expect(payload).toEqual({ fenceFaults: 999, time: '3.456' });
  });
});

describe('the clock', () => {
  const ticks = (model, ...offsets) => offsets.map((ms) => getTimeText(updateTime(model, T0 + ms).state));

  it('counts a countdown upwards from its value', () => {
    const model = after([{ countDown: true, countDownValue: 45 }]);
    expect(model.ticking).toBe(true);
    expect(columns(model)).toEqual([45, 0, null]);
    expect(ticks(model, 100, 200, 1000)).toEqual(['45.1', '45.2', '46.0']);
  });

  it.each([
    [{ countDownValue: '-45' }, -45, ['-44.9', '-43.0']],
    [{ countDownValue: '45s' }, 45, ['45.1', '47.0']],
    [{ countDownValue: null }, null, ['0.1', '2.0']],
    [{ countDownValue: 0 }, 0, ['0.1', '2.0']],
    [{ countDownValue: 'abc' }, NaN, ['0.0', '0.0']],
    [{}, null, ['0.0', '0.0']],
  ])('a countdown with %j reads %j and shows %j', (fields, stored, shownLater) => {
    const model = after([{ countDown: true, ...fields }]);
    expect(model.state.countDownValue).toBe(stored);
    expect(ticks(model, 100, 2000)).toEqual(shownLater);
  });

  it('shows totalFaults under Pen during a countdown', () => {
    expect(columns(after([{ countDown: true, countDownValue: 45, totalFaults: 8 }]))).toEqual([45, 8, null]);
  });

  it('keeps the board in countdown through stopped outputs without countDown, until a running one with countDown false', () => {
    let model = after([{ countDown: true, countDownValue: 45 }], [{ countDownValue: 3.456 }]);
    expect(model).toMatchObject({ ticking: false, state: { countDown: true, countDownValue: '3.46' } });
    expect(columns(model)).toEqual(['3.46', 0, null]);
    model = mergeOutput(model, { time: 1, totalFaults: 4 }, T0);
    expect(model.state).toMatchObject({ countDown: true, time: '1.00' });
    expect(columns(model)).toEqual(['0.00', 4, null]);
    model = mergeOutput(model, { running: true, countDown: false, time: '12.3' }, T0);
    expect(model.state.countDown).toBe(false);
    expect(ticks(model, 200)).toEqual(['12.5']);
  });

  it.each([
    ['false', false], ['0', 0], ['null', null], ['the empty text', ''],
  ])('ends a countdown on a stopped output whose countDown is %s', (_, countDown) => {
    let model = after([{ countDown: true, countDownValue: 45 }]);
    model = mergeOutput(model, { countDown, running: false, time: 61.46, faults: 4 }, T0);
    expect(model.ticking).toBe(false);
    expect(columns(model)).toEqual(['61.46', 4, null]);
    model = mergeOutput(model, { time: 58.1, faults: 8 }, T0);
    expect(columns(model)).toEqual(['58.10', 8, null]);
  });

  it('leaves countdown only through a present false countDown, not through running alone', () => {
    const model = mergeOutput(after([{ countDown: true, countDownValue: 10 }]), { running: true, time: 3 }, T0);
    expect(model.state.countDown).toBe(true);
    expect(ticks(model, 100)).toEqual(['3.1']);
  });

  it('runs a running time on from the payload and shows the stopped time with two decimals', () => {
    let model = after([{ running: true, time: '12.3' }]);
    expect(getTimeText(model.state)).toBe('12.3');
    expect(ticks(model, 100, 200, 1700)).toEqual(['12.4', '12.5', '14.0']);
    model = mergeOutput(updateTime(model, T0 + 300), { time: 61.456 }, T0 + 400);
    expect(model.ticking).toBe(false);
    expect(getTimeText(model.state)).toBe('61.46');
    expect(boardReducer(model, { type: 'tick', now: T0 + 900 })).toBe(model);
  });

  it.each([
    [{ running: true, time: 'abc' }, '0.0'],
    [{ running: true }, '0.0'],
    [{ time: 'abc' }, '0.00'],
    [{ time: '-0.5' }, '-0.50'],
  ])('a time that is not numeric, %j, shows %s', (payload, expected) => {
    expect(getTimeText(updateTime(after([payload]), T0 + 300).state)).toBe(expected);
  });

  it('returns the same model for a tick that changes nothing shown', () => {
    const model = updateTime(after([{ running: true, time: 1 }]), T0 + 100);
    expect(updateTime(model, T0 + 120)).toBe(model);
  });

  it('keeps counting after the socket closes', () => {
    const model = boardReducer(after([{ running: true, time: 1 }]), { type: 'closed' });
    expect(model.ticking).toBe(true);
    expect(getTimeText(boardReducer(model, { type: 'tick', now: T0 + 500 }).state)).toBe('1.5');
  });
});

describe('the Time, Pen and Rank columns', () => {
  it.each([
    ['fenceFaults 999 stopped', { fenceFaults: 999, time: 40 }, ['0.00', 'ELI']],
    ['fenceFaults "999" stopped', { fenceFaults: '999', time: 40 }, ['0.00', 'ELI']],
    ['fenceFaults 666', { fenceFaults: 666 }, ['0.00', 'RET']],
    ['fenceFaults 555', { fenceFaults: 555 }, ['0.00', 'NS']],
    ['fenceFaults 998', { fenceFaults: 998 }, ['0.00', 'DSQ']],
    ['fenceFaults "999.0"', { fenceFaults: '999.0', time: 40 }, ['40.00', 0]],
    ['fenceFaults "constructor"', { fenceFaults: 'constructor', time: 40 }, ['40.00', 0]],
    ['fenceFaults 999 in a countdown', { fenceFaults: 999, countDown: true, countDownValue: 45 }, [45, 0]],
    ['fenceFaults 999 in a countdown with totalFaults', { fenceFaults: 999, countDown: true, countDownValue: 45, totalFaults: 4 }, [45, 4]],
    ['faults 999 without fenceFaults', { faults: 999 }, ['0.00', 0]],
    ['faults 999 with totalFaults', { faults: 999, totalFaults: 8 }, ['0.00', 0]],
    ['faults 4 with totalFaults 8', { faults: 4, totalFaults: 8 }, ['0.00', 8]],
    ['faults 4', { faults: 4 }, ['0.00', 4]],
    ['totalFaults "8"', { totalFaults: '8' }, ['0.00', '8']],
  ])('%s', (_, payload, expected) => {
    expect(columns(after([payload])).slice(0, 2)).toEqual(expected);
  });

  it.each([
    [999, ' - '], ['999', '999'], [null, null], [3, 3], [undefined, ' - '],
  ])('rank %j shows %j', (rank, expected) => {
    expect(getRankText({ ...INITIAL_BOARD, rank })).toBe(expected);
  });
});
