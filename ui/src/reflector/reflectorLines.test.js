import { describe, expect, it } from 'vitest';
import { INITIAL_LINE_STATES, hitLine, lineForNode, reflectorRows, turnOff } from './reflectorLines.js';
import { DEFAULT_LINE_MAPPING } from '../mapping/lineMapping.js';

const labels = (mapping) => reflectorRows(mapping).map((r) => [r.id, r.label]);

describe('reflector rows', () => {
  it.each([
    ['the default: the first entry per node, no L2_B', DEFAULT_LINE_MAPPING, [
      ['L1_A', 'Nalvo: 1 → Equipe: A'], ['L3_E1', 'Nalvo: 3 → Equipe: 1'],
      ['L4_E2', 'Nalvo: 4 → Equipe: 2'], ['L5_E3', 'Nalvo: 5 → Equipe: 3'],
    ]],
    ['texts as typed, matched trimmed and upper-cased', [{ source: 'c3', mapped: 'a ' }], [['L1_A', 'Nalvo: c3 → Equipe: a ']]],
    ['in line order, not list order', [{ source: 'x', mapped: '3' }, { source: 'y', mapped: 'b' }],
      [['L2_B', 'Nalvo: y → Equipe: b'], ['L5_E3', 'Nalvo: x → Equipe: 3']]],
    ['a blank source is passed over for the next entry', [{ source: '  ', mapped: 'A' }, { source: '2', mapped: 'A' }],
      [['L1_A', 'Nalvo: 2 → Equipe: A']]],
    ['nodes that are no line show nowhere', [{ source: '1', mapped: '4' }, { source: '2', mapped: 'START' }], []],
    ['an empty list', [], []],
  ])('%s', (_, mapping, expected) => {
    expect(labels(mapping)).toEqual(expected);
  });
});

describe('pulse hits', () => {
  it.each([
    ['A', 'L1_A'], [' a', 'L1_A'], ['b', 'L2_B'], ['1', 'L3_E1'], [' 3 ', 'L5_E3'],
    ['4', null], ['', null], [null, null], [undefined, null], ['AA', null],
  ])('node %j lights %j', (node, line) => {
    expect(lineForNode(node)).toBe(line);
    const { states, lineId } = hitLine(INITIAL_LINE_STATES, node, '12:00:00.000', 1000);
    expect(lineId).toBe(line);
    if (line === null) expect(states).toBe(INITIAL_LINE_STATES);
  });

  it('keeps the last time, moves the off-time with each pulse and keeps the time once off', () => {
    let { states } = hitLine(INITIAL_LINE_STATES, 'A', '12:00:00.000', 1000);
    ({ states } = hitLine(states, 'A', '12:00:00.100', 1100));
    expect(states.L1_A).toEqual({ ts: '12:00:00.100', offAt: 1250 });
    expect(states.L2_B).toEqual({ ts: null, offAt: null });
    states = turnOff(states, 'L1_A');
    expect(states.L1_A).toEqual({ ts: '12:00:00.100', offAt: null });
    expect(turnOff(states, 'L1_A')).toBe(states);
  });
});
