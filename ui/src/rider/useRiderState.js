import { useCallback, useEffect, useRef, useState } from 'react';
import { EMPTY_RIDER_STATE, applyOutput as fold, tick } from './riderState.js';

export { EMPTY_RIDER_STATE };

export const CLOCK_PERIOD_MS = 100;
// While running times arrive (100 a second) the page renders for each anyway: a tick
// then leaves its text for the next of those renders instead of adding one of its own.
const CARRIER_GAP_MS = 50;

/**
 * RiderState with the page's local clock. Every update starts from the state the
 * previous one left (a ref), so outputs and ticks arriving between two renders compose.
 * `carry()` is called in each render the page makes for a running time: it takes along
 * the tick that waits for it.
 */
export function useRiderState() {
  const [rider, setRider] = useState(EMPTY_RIDER_STATE);
  const current = useRef(EMPTY_RIDER_STATE);
  const clock = useRef({ base: 0, timer: null });
  const carrier = useRef({ at: -Infinity, waiting: false });

  const commit = useCallback((next) => {
    if (next === current.current && !carrier.current.waiting) return;
    current.current = next;
    carrier.current.waiting = false;
    setRider(next);
  }, []);

  const stopClock = useCallback(() => {
    if (clock.current.timer !== null) clearInterval(clock.current.timer);
    clock.current.timer = null;
  }, []);

  const onTick = useCallback(() => {
    const now = Date.now();
    const next = tick(current.current, clock.current.base, now);
    if (next === current.current) return;
    if (now - carrier.current.at < CARRIER_GAP_MS) {
      current.current = next;
      carrier.current.waiting = true;
      return;
    }
    commit(next);
  }, [commit]);

  const carry = useCallback(() => {
    carrier.current.at = Date.now();
    if (!carrier.current.waiting) return;
    carrier.current.waiting = false;
    setRider(current.current);
  }, []);

  const startClock = useCallback((base) => {
    clock.current.base = base;
    if (clock.current.timer !== null) return;
    clock.current.timer = setInterval(onTick, CLOCK_PERIOD_MS);
  }, [onTick]);

  const applyOutput = useCallback((payload) => {
    const { state, clock: effect } = fold(current.current, payload, Date.now());
    commit(state);
    if (effect.type === 'start') startClock(effect.base);
    else if (effect.type === 'stop') stopClock();
  }, [commit, startClock, stopClock]);

  useEffect(() => stopClock, [stopClock]);

  return { rider, applyOutput, stopClock, carry };
}
