import { useEffect } from 'react';
import { useHubSocket } from '../hub/useHubSocket.js';
import { useEagerReducer } from './useEagerReducer.js';

/** The public pages' clock period. */
const DISPLAY_TICK_MS = 100;

/**
 * A public page's state, fed by its hub socket at `url` and by its clock. `reducer`
 * takes {type: 'open'}, {type: 'closed'}, {type: 'message', message (from
 * parseHubMessage), now} and {type: 'tick', now}; the ticks come every 100 ms while the
 * state's `ticking` is true.
 */
export function useDisplayFeed(url, reducer, initial) {
  const [state, dispatch] = useEagerReducer(reducer, initial);
  useHubSocket(url, {
    onOpen: () => dispatch({ type: 'open' }),
    onClosed: () => dispatch({ type: 'closed' }),
    onMessage: (message) => dispatch({ type: 'message', message, now: Date.now() }),
  });

  useEffect(() => {
    if (!state.ticking) return undefined;
    const timer = setInterval(() => dispatch({ type: 'tick', now: Date.now() }), DISPLAY_TICK_MS);
    return () => clearInterval(timer);
  }, [state.ticking, dispatch]);

  return state;
}
