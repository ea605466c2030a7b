import { useCallback, useLayoutEffect, useRef } from 'react';

/**
 * A function whose identity never changes and that always runs the latest `handler`:
 * memoized children that take it as a prop stay skipped while the page re-renders.
 * Call it from events and effects, not during render.
 */
export function useStableCallback(handler) {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  return useCallback((...args) => latest.current(...args), []);
}
