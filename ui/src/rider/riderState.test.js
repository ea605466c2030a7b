import { describe, expect, it } from 'vitest';
import { EMPTY_RIDER_STATE, applyOutput, elapsedText, tick } from './riderState.js';
import { PENALTY_CODES, penaltyText } from '../penalty/penaltyCodes.js';

const NOW = 1_000_000;

/** Folds outputs in order; each is [payload, now]. Returns the last state and clock. */
function fold(outputs, state = EMPTY_RIDER_STATE) {
  let clock = null;
  for (const [payload, now = NOW] of outputs) ({ state, clock } = applyOutput(state, payload, now));
  return { state, clock };
}

/** The clock as a fake: the base it runs from, or null while stopped. */
function runClock(outputs, state = EMPTY_RIDER_STATE) {
  let base = null;
  for (const [payload, now = NOW] of outputs) {
    let clock;
    ({ state, clock } = applyOutput(state, payload, now));
    if (clock.type === 'start') base = clock.base;
    if (clock.type === 'stop') base = null;
  }
  return { state, base };
}

const ticks = (state, base, times) => times.map((now) => {
  state = tick(state, base, now);
  return [state.time, state.countDownValue];
});

const RUNNING = { running: true, countDown: false, time: 20, rider: 'Anna', horse: 'Bolt', faults: 4, rank: 2 };

describe('PENALTY_CODES', () => {
  it.each([
    ['999', 'ELI'], ['998', 'DSQ'], ['889', 'NO-SHOW'], ['888', 'WDN'], ['777', 'RESET'], ['666', 'RET'],
    ['555', 'NS'], ['999.0', undefined], ['0', undefined], ['', undefined], ['constructor', undefined],
  ])('%j gives %j', (code, text) => {
    expect(penaltyText(code)).toBe(text);
  });

  it('finds the number 999 by its decimal text', () => {
    expect(PENALTY_CODES[999]).toBe('ELI');
  });
});

describe('applyOutput: times, countdown and the clock', () => {
  it.each([
    ['running 12.345: one decimal, clock from 12.345 s', [[{ running: true, time: 12.345 }]],
      { time: '12.3', countDownValue: null, running: true }, NOW - 12345],
    ['running with a numeric text', [[{ running: 'yes', time: '7.25' }]], { time: '7.3', running: true }, NOW - 7250],
    ['stopped 61.5: two decimals, clock stops', [[RUNNING], [{ running: false, time: 61.5 }]],
      { time: '61.50', running: false }, null],
    ['stopped without time: 0.00', [[{ running: 0 }]], { time: '0.00' }, null],
    ['stopped with an empty time text: 0.00', [[{ time: '' }]], { time: '0.00' }, null],
    ['stopped with a countdown value: two decimals', [[{ time: 3, countDownValue: -2 }]],
      { time: '3.00', countDownValue: '-2.00' }, null],
    ['countdown -45 after a running rider: time cleared, counts up from -45',
      [[RUNNING], [{ countDown: true, running: false, countDownValue: -45 }]],
      { time: null, countDownValue: '-45.0', countDown: true, running: false }, NOW + 45000],
    ['countdown -45 after a stopped rider',
      [[{ time: 61.5 }], [{ countDown: true, countDownValue: '-45' }]],
      { time: null, countDownValue: '-45.0' }, NOW + 45000],
    ['a further countdown output keeps time none and re-synchronises',
      [[{ countDown: true, countDownValue: -45 }], [{ countDown: true, countDownValue: -30, time: 5 }, NOW + 10_000]],
      { time: null, countDownValue: '-30.0' }, NOW + 40_000],
    ['countdown without a value stops the clock and keeps the shown value',
      [[{ countDown: true, countDownValue: -45 }], [{ countDown: true }]],
      { countDownValue: '-45.0' }, null],
    ['countDown and running both true: time with one decimal, clock from the time',
      [[{ countDown: true, running: true, time: 12.345, countDownValue: -3 }]],
      { time: '12.3', countDownValue: null, countDown: true, running: true }, NOW - 12345],
    ['running with a time that is not a number keeps the text and the clock',
      [[{ running: true, time: 10 }], [{ running: true, time: 'abc' }, NOW + 500]],
      { time: '10.0' }, NOW - 10000],
    ['running, then countDown and running with a time that is not a number: the clock goes on',
      [[{ running: true, time: 10 }], [{ running: true, countDown: true, time: 'abc' }, NOW + 500]],
      { time: '10.0' }, NOW - 10000],
    ['a countdown, then running with a time that is not a number: time stays none, the clock stops',
      [[{ countDown: true, countDownValue: -45 }], [{ running: true, time: 'abc' }, NOW + 3400]],
      { time: null, countDownValue: '-45.0', running: true, countDown: false }, null],
    ['stopped with a time that is not a number keeps the text', [[{ time: 4 }], [{ time: 'x' }]], { time: '4.00' }, null],
    ['countdown with a value that is not a number keeps the value and the clock',
      [[{ countDown: true, countDownValue: -45 }], [{ countDown: true, countDownValue: 'soon' }, NOW + 3000]],
      { countDownValue: '-45.0' }, NOW + 45000],
    ['running, then a countdown whose value is not a number: the countdown stays none, the clock stops',
      [[{ running: true, time: 10 }], [{ countDown: true, countDownValue: 'soon' }, NOW + 500]],
      { time: null, countDownValue: null, countDown: true }, null],
  ])('%s', (_, outputs, expected, base) => {
    const { state, base: clockBase } = runClock(outputs);
    expect(state).toMatchObject(expected);
    expect(clockBase).toBe(base);
  });

  // The operator window, its panel and the public pages show one time for one output.
  it.each([
    [{ time: 61.455 }, { time: '61.46' }],
    [{ time: 1.005 }, { time: '1.01' }],
    [{ running: true, time: 0.15 }, { time: '0.2' }],
    [{ countDown: true, countDownValue: -12.25 }, { countDownValue: '-12.2' }],
    [{ time: 0, countDownValue: 2.675 }, { countDownValue: '2.68' }],
  ])('rounds %j on its decimal value, halves up, as the public pages do', (payload, expected) => {
    expect(applyOutput(EMPTY_RIDER_STATE, payload, NOW).state).toMatchObject(expected);
  });

  it('ticks the running time in tenths from the payload time, halves up', () => {
    const { state, base } = runClock([[{ running: true, time: 12.345 }]]);
    expect(ticks(state, base, [NOW + 5, NOW + 55, NOW + 104, NOW + 105, NOW + 1000])
      .map(([time]) => time)).toEqual(['12.4', '12.4', '12.4', '12.5', '13.3']);
  });

  it('ticks the countdown upward into countDownValue and leaves time none', () => {
    const { state, base } = runClock([[RUNNING], [{ countDown: true, countDownValue: -45 }]]);
    expect(ticks(state, base, [NOW + 100, NOW + 200, NOW + 45_000])).toEqual([
      [null, '-44.9'], [null, '-44.8'], [null, '0.0'],
    ]);
  });

  it('with countDown and running both true, writes the tick into countDownValue; time stays', () => {
    const { state, base } = runClock([[{ countDown: true, running: true, time: 12.345 }]]);
    expect(ticks(state, base, [NOW + 155])).toEqual([['12.3', '12.5']]);
  });

  it('changes nothing on a tick while stopped', () => {
    const { state } = runClock([[{ time: 3 }]]);
    expect(tick(state, 0, NOW)).toBe(state);
  });

  it.each([
    [0, '0.0'], [49, '0.0'], [50, '0.1'], [-50, '0.0'], [-51, '-0.1'], [-44_950, '-44.9'], [12_450, '12.5'],
  ])('elapsed %d ms reads %s', (ms, text) => {
    expect(elapsedText(NOW - ms, NOW)).toBe(text);
  });
});

describe('applyOutput: penalties, faults and identity', () => {
  const before = fold([[RUNNING], [{ running: true, time: 21, countDownValue: null, fenceFaults: 4 }]]).state;

  it.each([[999], ['999']])('fenceFaults %j eliminates: clock stops, time, faults and countdown stay', (code) => {
    const { state, clock } = applyOutput({ ...before, isRetired: true }, { fenceFaults: code, time: 99, faults: 8 }, NOW);
    expect(clock.type).toBe('stop');
    expect(state).toEqual({
      ...before, running: false, countDown: false, fenceFaults: 'ELI', isEliminated: true, isRetired: false,
    });
  });

  it('fenceFaults "999.0" takes the normal path', () => {
    const { state, clock } = applyOutput(before, { fenceFaults: '999.0', running: true, time: 22 }, NOW);
    expect(state).toMatchObject({ fenceFaults: '999.0', isEliminated: false, time: '22.0' });
    expect(clock.type).toBe('start');
  });

  it('666 after a running rider retires; the next normal output clears both badges', () => {
    const retired = applyOutput(before, { fenceFaults: 666, rider: 'Bea', horse: null }, NOW);
    expect(retired.clock.type).toBe('stop');
    expect(retired.state).toMatchObject({
      isRetired: true, isEliminated: false, fenceFaults: 'RET', rider: 'Bea', horse: 'Bolt', running: false,
    });
    const next = applyOutput(retired.state, { running: false, time: 30 }, NOW).state;
    expect(next).toMatchObject({ isRetired: false, isEliminated: false, fenceFaults: 'RET', time: '30.00' });
  });

  it.each([
    [555, '555'], [0, '0'], ['', 4], [null, 4], [undefined, 4], [12.5, '12.5'],
  ])('fenceFaults %j leaves the fence-fault text %j', (value, text) => {
    const payload = value === undefined ? {} : { fenceFaults: value };
    expect(applyOutput(before, payload, NOW).state.fenceFaults).toBe(text === 4 ? '4' : text);
  });

  it('keeps rider, horse, rank, id, startNo and totalFaults when absent or null; faults fall to 0', () => {
    const first = fold([[{ id: 7, startNo: 12, rider: 'Anna', horse: 'Bolt', rank: 3, totalFaults: 4, faults: 4 }]]).state;
    const { state } = applyOutput(first, { rider: null, running: true, time: 1 }, NOW);
    expect(state).toMatchObject({ id: 7, startNo: 12, rider: 'Anna', horse: 'Bolt', rank: 3, totalFaults: 4, faults: 0 });
  });

  it.each([
    [false], [0], [''], [null], [undefined],
  ])('running %j counts as false', (value) => {
    expect(applyOutput(EMPTY_RIDER_STATE, { running: value, time: 1 }, NOW).state.running).toBe(false);
  });

  it('leaves timeAdded alone and ignores a payload that is not an object', () => {
    const { state, clock } = applyOutput(EMPTY_RIDER_STATE, [1, 2], NOW);
    expect(state).toMatchObject({ timeAdded: null, time: '0.00', faults: 0 });
    expect(clock.type).toBe('stop');
  });
});
