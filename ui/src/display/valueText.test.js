import { describe, expect, it } from 'vitest';
import { valueText } from './valueText.js';

describe('valueText', () => {
  it.each([
    [null, ''], [undefined, ''], ['', ''], [' Anna ', ' Anna '], [12, '12'], [12.5, '12.5'], [0, '0'],
    [-0, '0'], [999, '999'], [true, 'true'], [false, 'false'], [[7], '[7]'], [[1, 2], '[1,2]'],
    [{ first: 'Anna' }, '{"first":"Anna"}'],
  ])('%j reads %j', (value, text) => {
    expect(valueText(value)).toBe(text);
  });
});
