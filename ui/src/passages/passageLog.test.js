import { describe, expect, it } from 'vitest';
import { EMPTY_CALCULATOR, calculatorReducer, formatDelta, passageRows } from './passageLog.js';

const pulse = (timeTicks, node) => ({ type: 'PulseRow', payload: { timeTicks, time: `t${timeTicks}`, node } });
const activation = (timeTicks) => ({ type: 'Activation', payload: { timeTicks, kind: 'A' } });

const run = (actions, state = EMPTY_CALCULATOR) => actions.reduce(calculatorReducer, state);
const START = 1755696381678;
const FINISH = 1755696389679;

describe('passage rows', () => {
  it.each([
    ['sorted by timeTicks, equal times in the back end\'s order',
      [pulse(30, 'A'), pulse(10, '1'), pulse(20, 'x'), pulse(10, '2')], ['10 1', '10 2', '20 x', '30 A']],
    ['only PulseRow entries', [activation(1), pulse(5, 'A'), activation(9), { type: 'PulseRow' }, null], ['5 A']],
    ['a log of activations only', [activation(1)], []],
    ['an empty log', [], []],
  ])('%s', (_, list, expected) => {
    expect(passageRows(list).map((e) => `${e.payload.timeTicks} ${e.payload.node}`)).toEqual(expected);
  });
});

describe('formatDelta', () => {
  it.each([
    [8001, '8.00'], [1500, '1.50'], [0, '0.00'], [5, '0.01'], [4, '0.00'], [123456, '123.46'],
    // Halves of a hundredth go up, whatever the binary fraction of ms / 1000.
    [15, '0.02'], [25, '0.03'], [1005, '1.01'], [8005, '8.01'], [8004, '8.00'], [999_995, '1000.00'],
    [1755696389679, '1755696389.68'], [4.5, '0.01'], [4.4, '0.00'], [-1500, '-1.50'], [-15, '-0.02'], [-4, '0.00'],
    [Number.NaN, '0.00'], [Infinity, '0.00'],
  ])('%d ms gives %s', (ms, text) => {
    expect(formatDelta(ms)).toBe(text);
  });
});

describe('calculator', () => {
  it.each([
    ['start and finish 8001 ms apart', [{ type: 'toStart', timeTicks: START }, { type: 'toFinish', timeTicks: FINISH }], '8.00'],
    ['a finish 1500 ms before the start', [{ type: 'typeStart', text: '3000' }, { type: 'typeFinish', text: '1500' }], '-1.50'],
    ['both fields empty', [], '0.00'],
    ['white space around the numbers', [{ type: 'typeStart', text: ' 1000 ' }, { type: 'typeFinish', text: '\t3500' }], '2.50'],
    ['a finish 1 ms before the start', [{ type: 'typeStart', text: '1001' }, { type: 'typeFinish', text: '1000' }], '0.00'],
    ['a finish 4 ms before the start', [{ type: 'typeStart', text: '1004' }, { type: 'typeFinish', text: '1000' }], '0.00'],
    ['a finish 5 ms before the start', [{ type: 'typeStart', text: '1005' }, { type: 'typeFinish', text: '1000' }], '-0.01'],
    ['a finish 15 ms before the start', [{ type: 'typeStart', text: '15' }, { type: 'typeFinish', text: '' }], '-0.02'],
    ['a field that is not a number', [{ type: 'typeStart', text: '12:00' }], 'NaN'],
    ['an empty field counts as 0', [{ type: 'typeFinish', text: '250' }], '0.25'],
  ])('%s', (_, actions, delta) => {
    expect(run([...actions, { type: 'calculate' }]).delta).toBe(delta);
  });

  it('swap after Calculate removes the badge; Calculate then gives the negated value', () => {
    let state = run([{ type: 'toStart', timeTicks: START }, { type: 'toFinish', timeTicks: FINISH }, { type: 'calculate' }]);
    state = run([{ type: 'swap' }], state);
    expect(state).toEqual({ start: String(FINISH), finish: String(START), delta: null });
    expect(run([{ type: 'calculate' }], state).delta).toBe('-8.00');
  });

  it.each([
    [{ type: 'typeStart', text: '1' }, { start: '1', finish: '2' }],
    [{ type: 'typeFinish', text: '' }, { start: '1', finish: '' }],
    [{ type: 'toFinish', timeTicks: FINISH }, { start: '1', finish: String(FINISH) }],
    [{ type: 'toStart', timeTicks: START }, { start: String(START), finish: '2' }],
    [{ type: 'reset' }, { start: '', finish: '' }],
  ])('%j removes the badge', (action, fields) => {
    const calculated = run([{ type: 'typeStart', text: '1' }, { type: 'typeFinish', text: '2' }, { type: 'calculate' }]);
    expect(calculated.delta).toBe('0.00');
    expect(calculatorReducer(calculated, action)).toEqual({ ...fields, delta: null });
  });
});
