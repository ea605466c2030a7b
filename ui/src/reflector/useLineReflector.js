import { useCallback, useEffect, useRef, useState } from 'react';
import { INITIAL_LINE_STATES, LED_ON_MS, hitLine, turnOff } from './reflectorLines.js';

/**
 * The reflector's line states, {lineId: {ts, offAt}}, with one off-timer per line: a
 * newer pulse cancels the older timer. `hit(node, timeTicks)` is called for every
 * accepted pulse; the time is formatted when it arrives.
 */
export function useLineReflector(formatTicks) {
  const [lines, setLines] = useState(INITIAL_LINE_STATES);
  const current = useRef(INITIAL_LINE_STATES);
  const timers = useRef(new Map());
  const format = useRef(formatTicks);
  useEffect(() => {
    format.current = formatTicks;
  }, [formatTicks]);

  const hit = useCallback((node, timeTicks) => {
    const { states, lineId } = hitLine(current.current, node, format.current(timeTicks), Date.now());
    if (lineId === null) return;
    current.current = states;
    setLines(states);
    clearTimeout(timers.current.get(lineId));
    timers.current.set(lineId, setTimeout(() => {
      timers.current.delete(lineId);
      current.current = turnOff(current.current, lineId);
      setLines(current.current);
    }, LED_ON_MS));
  }, []);

  useEffect(() => () => {
    for (const timer of timers.current.values()) clearTimeout(timer);
    timers.current.clear();
  }, []);

  return { lines, hit };
}
