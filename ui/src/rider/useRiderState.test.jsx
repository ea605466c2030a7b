import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useRiderState } from './useRiderState.js';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe('useRiderState', () => {
  it('runs one 100 ms clock, re-synchronised by each output, stopped by stopClock and unmount', () => {
    const { result, unmount } = renderHook(() => useRiderState());
    act(() => result.current.applyOutput({ running: true, time: 12.345 }));
    expect(result.current.rider.time).toBe('12.3');
    act(() => vi.advanceTimersByTime(300));
    expect(result.current.rider.time).toBe('12.6');
    act(() => result.current.applyOutput({ running: true, time: 40 }));
    act(() => vi.advanceTimersByTime(200));
    expect(result.current.rider.time).toBe('40.2');
    expect(vi.getTimerCount()).toBe(1);
    act(() => result.current.stopClock());
    expect(vi.getTimerCount()).toBe(0);
    act(() => result.current.applyOutput({ countDown: true, countDownValue: -45 }));
    act(() => vi.advanceTimersByTime(100));
    expect(result.current.rider).toMatchObject({ time: null, countDownValue: '-44.9' });
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('composes outputs that arrive before the page draws again', () => {
    const { result } = renderHook(() => useRiderState());
    act(() => {
      result.current.applyOutput({ running: true, time: 1, rider: 'Anna' });
      result.current.applyOutput({ countDown: true, countDownValue: -5 });
    });
    expect(result.current.rider).toMatchObject({ rider: 'Anna', time: null, countDownValue: '-5.0' });
  });

  it('leaves a tick to the next running-time render while those arrive, and draws it itself otherwise', () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useRiderState();
    });
    act(() => result.current.applyOutput({ running: true, time: 5 }));
    const carried = renders;
    // Running times every 10 ms: the tick at 100 ms comes 10 ms after one of them.
    act(() => {
      for (let i = 0; i < 10; i += 1) {
        result.current.carry();
        vi.advanceTimersByTime(10);
      }
    });
    expect(renders).toBe(carried);
    expect(result.current.rider.time).toBe('5.0');
    act(() => result.current.carry());
    expect(result.current.rider.time).toBe('5.1');
    act(() => vi.advanceTimersByTime(100));
    expect(result.current.rider.time).toBe('5.2');
  });

  // Running times every 10 ms up to 90 ms: the tick at 100 ms waits for one that never comes.
  const tickAfterLastRunningTime = (result) => {
    act(() => result.current.applyOutput({ running: true, time: 5 }));
    act(() => {
      for (let i = 0; i < 10; i += 1) {
        result.current.carry();
        vi.advanceTimersByTime(10);
      }
    });
    expect(result.current.rider.time).toBe('5.0');
  };

  it('draws a waiting tick itself when running times stop before carrying it', () => {
    const { result } = renderHook(() => useRiderState());
    tickAfterLastRunningTime(result);
    act(() => vi.advanceTimersByTime(40));
    expect(result.current.rider.time).toBe('5.1');
    act(() => vi.advanceTimersByTime(60));
    expect(result.current.rider.time).toBe('5.2');
  });

  it('draws a waiting tick when the clock stops, and leaves no timer behind', () => {
    const { result, unmount } = renderHook(() => useRiderState());
    tickAfterLastRunningTime(result);
    act(() => result.current.stopClock());
    expect(result.current.rider.time).toBe('5.1');
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.rider.time).toBe('5.1');
    expect(vi.getTimerCount()).toBe(0);
    tickAfterLastRunningTime(result);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

