import { useCallback, useEffect, useRef, useState } from 'react';
import { EMPTY_RIDER_STATE, applyOutput as fold, tick } from './riderState.js';

export { EMPTY_RIDER_STATE };

export const CLOCK_PERIOD_MS = 100;
// While running times arrive (100 a second) the page renders for each anyway: a tick
// then leaves its text for the next of those renders instead of adding one of its own.
const CARRIER_GAP_MS = 50;
// When running times stop (a Disconnect, the hub gone) the tick cannot wait for one:
// if none has carried it this long after, it draws itself.
const CARRIER_WAIT_MS = 20;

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
  const carrier = useRef({ at: -Infinity, waiting: false, timer: null });

  const endWait = useCallback(() => {
    carrier.current.waiting = false;
    if (carrier.current.timer !== null) clearTimeout(carrier.current.timer);
    carrier.current.timer = null;
  }, []);

  /** Draws the tick that waits for a carrier, if one does. */
  const drawWaiting = useCallback(() => {
    if (!carrier.current.waiting) return;
    endWait();
    setRider(current.current);
  }, [endWait]);

  const commit = useCallback((next) => {
    if (next === current.current && !carrier.current.waiting) return;
    current.current = next;
    endWait();
    setRider(next);
  }, [endWait]);

  const stopClock = useCallback(() => {
    if (clock.current.timer !== null) clearInterval(clock.current.timer);
    clock.current.timer = null;
    drawWaiting();
  }, [drawWaiting]);

  const onTick = useCallback(() => {
    const now = Date.now();
    const next = tick(current.current, clock.current.base, now);
    if (next === current.current) return;
    if (now - carrier.current.at < CARRIER_GAP_MS) {
      current.current = next;
      carrier.current.waiting = true;
      if (carrier.current.timer === null) carrier.current.timer = setTimeout(drawWaiting, CARRIER_WAIT_MS);
      return;
    }
    commit(next);
  }, [commit, drawWaiting]);

  const carry = useCallback(() => {
    carrier.current.at = Date.now();
    drawWaiting();
  }, [drawWaiting]);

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

  // Unmounting draws nothing: it only ends the timers.
  useEffect(() => () => {
    if (clock.current.timer !== null) clearInterval(clock.current.timer);
    clock.current.timer = null;
    endWait();
  }, [endWait]);

  return { rider, applyOutput, stopClock, carry };
}
