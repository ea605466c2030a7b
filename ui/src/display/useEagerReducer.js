import { useCallback, useRef, useState } from 'react';

/**
 * A reducer whose no-op actions cost no render at all. React's own useReducer, and even
 * a state setter right after a render, run the component once before they find the
 * state unchanged; here the reducer runs at dispatch and only a new state reaches React.
 * The public pages get a hundred running times a second that mostly change nothing.
 */
export function useEagerReducer(reducer, initial) {
  const current = useRef(initial);
  const [state, setState] = useState(initial);
  const dispatch = useCallback((action) => {
    const next = reducer(current.current, action);
    if (next === current.current) return;
    current.current = next;
    setState(next);
  }, [reducer]);
  return [state, dispatch];
}
