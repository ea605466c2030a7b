// RiderState, applyOutput and the page's local clock belong to the current-rider work.
// Until it lands the main page holds an empty state and drops outputs.

export const EMPTY_RIDER_STATE = Object.freeze({
  time: null,
  running: false,
  countDown: false,
  countDownValue: null,
  faults: null,
  totalFaults: null,
  fenceFaults: null,
  timeAdded: null,
  id: null,
  startNo: null,
  rider: null,
  horse: null,
  rank: null,
  isEliminated: false,
  isRetired: false,
});

const ignore = () => {};

export function useRiderState() {
  return { rider: EMPTY_RIDER_STATE, applyOutput: ignore, stopClock: ignore };
}
