import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useLineReflector } from './useLineReflector.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const format = (ms) => `t${ms}`;

describe('useLineReflector', () => {
  it('keeps the LED lit until 150 ms after the last of two pulses 100 ms apart, one timer per line', () => {
    const { result, unmount } = renderHook(() => useLineReflector(format));
    const lit = () => result.current.lines.L1_A.offAt !== null;
    act(() => result.current.hit('A', 1));
    act(() => vi.advanceTimersByTime(100));
    act(() => result.current.hit(' a', 2));
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.advanceTimersByTime(149));
    expect(lit()).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(lit()).toBe(false);
    expect(result.current.lines.L1_A.ts).toBe('t2');
    act(() => result.current.hit('B', 3));
    act(() => result.current.hit('4', 4));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('formats with the formatter of the latest render', () => {
    const { result, rerender } = renderHook(({ f }) => useLineReflector(f), { initialProps: { f: format } });
    rerender({ f: (ms) => `local ${ms}` });
    act(() => result.current.hit('1', 9));
    expect(result.current.lines.L3_E1.ts).toBe('local 9');
  });
});
