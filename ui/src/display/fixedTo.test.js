import { describe, expect, it } from 'vitest';
import { fixedTo } from './fixedTo.js';

describe('fixedTo', () => {
  it.each([
    [61.456, 2, '61.46'], [0.125, 2, '0.13'], [0.25, 1, '0.3'], [45, 1, '45.0'], [0, 2, '0.00'],
    // Halves of the decimal value go up, whatever the binary fraction of x × 10^n.
    [1.005, 2, '1.01'], [0.145, 2, '0.15'], [61.455, 2, '61.46'], [2.675, 2, '2.68'], [0.15, 1, '0.2'],
    [61.4549, 2, '61.45'],
    // Up is towards +∞, also below zero; a value that rounds to zero has no sign.
    [-0.25, 1, '-0.2'], [-12.25, 1, '-12.2'], [-44.9, 1, '-44.9'], [-0.04, 1, '0.0'], [-0.05, 1, '0.0'],
    [1e-7, 2, '0.00'], [-1e-7, 1, '0.0'],
    [NaN, 1, null], [Infinity, 2, null], ['12.3', 1, null], [null, 2, null], [undefined, 1, null],
  ])('fixedTo(%j, %i) is %j', (x, n, expected) => {
    expect(fixedTo(x, n)).toBe(expected);
  });
});
