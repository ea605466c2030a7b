// The main page's picture of the rider on course, folded from `output` payloads, and
// the local clock's arithmetic. Pure: the caller passes `now` and owns the timer.
import { fixedTo } from '../display/fixedTo.js';
import { valueText } from '../display/valueText.js';
import { penaltyText } from '../penalty/penaltyCodes.js';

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

const present = (v) => v !== undefined && v !== null;

// A numeric text counts and the empty text gives 0; any other value is not a number.
function toNumber(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') return Number(v);
  return Number.NaN;
}

const IDENTITY_KEYS = ['id', 'startNo', 'rider', 'horse', 'rank'];

function takePresent(state, payload, keys) {
  const next = { ...state };
  for (const key of keys) if (present(payload[key])) next[key] = payload[key];
  return next;
}

/** Clock effects of an output: start (with its base instant), stop, or keep as it is. */
export const STOP_CLOCK = Object.freeze({ type: 'stop' });
export const KEEP_CLOCK = Object.freeze({ type: 'keep' });
const startClock = (base) => ({ type: 'start', base });

/**
 * Folds one `output` payload into the state. Returns {state, clock}: the new state and
 * what the local clock must do.
 */
export function applyOutput(state, payload, now) {
  const p = payload !== null && typeof payload === 'object' ? payload : {};
  const fenceText = valueText(p.fenceFaults);
  const code = penaltyText(fenceText);
  const running = Boolean(p.running);
  const countDown = Boolean(p.countDown);
  const t = present(p.time) ? toNumber(p.time) : 0;
  const c = present(p.countDownValue) ? toNumber(p.countDownValue) : null;

  if (code === 'ELI' || code === 'RET') {
    return {
      state: {
        ...takePresent(state, p, IDENTITY_KEYS),
        running: false,
        countDown: false,
        fenceFaults: code,
        isEliminated: code === 'ELI',
        isRetired: code === 'RET',
      },
      clock: STOP_CLOCK,
    };
  }

  const countdownNow = countDown && !running;
  const countdownBefore = state.countDown && !state.running;
  const countdownStarts = countdownNow && !countdownBefore;

  let { time } = state;
  if (countdownStarts) time = null;
  else if (running) time = fixedTo(t, 1) ?? time;
  else if (!countDown) time = fixedTo(t, 2) ?? time;

  let { countDownValue } = state;
  if (countdownNow && c !== null) countDownValue = fixedTo(c, 1) ?? countDownValue;
  else if (!countDown && !running && c !== null) countDownValue = fixedTo(c, 2) ?? countDownValue;

  const next = {
    ...takePresent(state, p, [...IDENTITY_KEYS, 'totalFaults']),
    running,
    countDown,
    faults: present(p.faults) ? p.faults : 0,
    fenceFaults: fenceText !== '' ? fenceText : state.fenceFaults,
    isEliminated: false,
    isRetired: false,
    time,
    countDownValue,
  };

  // A value that is not a number gives no base, and the shown value stays. The clock
  // goes on from the base it has only when that base counted the same value (a countdown
  // before and now, or running before and now); any other base would count the wrong
  // one, so the clock stops.
  let clock = STOP_CLOCK;
  if (countdownNow && c !== null) {
    if (Number.isFinite(c)) clock = startClock(now - c * 1000);
    else if (countdownBefore) clock = KEEP_CLOCK;
  } else if (!countdownNow && running) {
    if (Number.isFinite(t)) clock = startClock(now - t * 1000);
    else if (state.running) clock = KEEP_CLOCK;
  }
  return { state: next, clock };
}

/** Seconds since the base, to the nearest tenth with halves going up, one decimal. */
export function elapsedText(base, now) {
  return fixedTo((now - base) / 1000, 1);
}

/** One tick of the local clock: the new state, or the same object when nothing changes. */
export function tick(state, base, now) {
  const elapsed = elapsedText(base, now);
  if (state.countDown) return state.countDownValue === elapsed ? state : { ...state, countDownValue: elapsed };
  if (state.running) return state.time === elapsed ? state : { ...state, time: elapsed };
  return state;
}
