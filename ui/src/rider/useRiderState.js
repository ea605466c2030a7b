import { useCallback, useEffect, useRef, useState } from 'react';
import { EMPTY_RIDER_STATE, applyOutput as fold, tick } from './riderState.js';

export { EMPTY_RIDER_STATE };

export const CLOCK_PERIOD_MS = 100;

/**
 * RiderState with the page's local clock. Every update starts from the state the
 * previous one left (a ref), so outputs and ticks arriving between two renders compose.
 */
export function useRiderState() {
  const [rider, setRider] = useState(EMPTY_RIDER_STATE);
  const current = useRef(EMPTY_RIDER_STATE);
  const clock = useRef({ base: 0, timer: null });

  const commit = useCallback((next) => {
    if (next === current.current) return;
    current.current = next;
    setRider(next);
  }, []);

  const stopClock = useCallback(() => {
    if (clock.current.timer !== null) clearInterval(clock.current.timer);
    clock.current.timer = null;
  }, []);

  const startClock = useCallback((base) => {
    clock.current.base = base;
    if (clock.current.timer !== null) return;
    clock.current.timer = setInterval(
      () => commit(tick(current.current, clock.current.base, Date.now())), CLOCK_PERIOD_MS);
  }, [commit]);

  const applyOutput = useCallback((payload) => {
    const { state, clock: effect } = fold(current.current, payload, Date.now());
    commit(state);
    if (effect.type === 'start') startClock(effect.base);
    else if (effect.type === 'stop') stopClock();
  }, [commit, startClock, stopClock]);

  useEffect(() => stopClock, [stopClock]);

  return { rider, applyOutput, stopClock };
}
