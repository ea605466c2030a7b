// The timekeeping board's state and its rules, without React or timers: each change
// takes the current instant from the caller. Unlike the scoreboard, the board counts a
// countdown upwards from its value and keeps every key an output brings.
import { fixedTo } from '../display/fixedTo.js';
import { NO_RANK, penaltyText, ZEROED_FAULTS } from '../penalty/penaltyCodes.js';

export const INITIAL_BOARD = Object.freeze({
  connected: false,
  time: null,
  previousTime: null,
  running: false,
  countDown: false,
  countDownDiff: null,
  countDownValue: null,
  waiting: false,
  faults: null,
  totalFaults: null,
  fenceFaults: null,
  timeFaults: null,
  timeAdded: null,
  id: null,
  startNo: null,
  rider: null,
  horse: null,
  round: 1,
  phase: 1,
  timeToBeatDiff: null,
  timeToBeatTime: null,
  timekeepingOutputId: null,
  rank: null,
  isEliminated: false,
});

/** The board's fields, its clock base and whether its 100 ms timer runs. */
export const INITIAL_BOARD_MODEL = Object.freeze({ state: INITIAL_BOARD, startTick: 0, ticking: false });

const isNone = (value) => value === null || value === undefined;
const countsAsTrue = (value) => Boolean(value);

/** The number at the start of a value's text ("45s" gives 45, "abc" not-a-number). */
const leadingNumber = (value) => parseFloat(String(value));

/** The decimal text of fenceFaults when it holds a value (0 included), else "". */
export function getFenceKey(state) {
  const { fenceFaults } = state;
  return fenceFaults === 0 || countsAsTrue(fenceFaults) ? String(fenceFaults) : '';
}

/**
 * Merges one output payload at instant `now`; null when the payload is not an object
 * (the message is then ignored and the board keeps what it shows).
 */
export function mergeOutput(model, payload, now) {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = { ...payload };
  p.isEliminated = penaltyText(isNone(p.fenceFaults) ? '' : String(p.fenceFaults)) !== undefined;
  p.faults = countsAsTrue(p.faults) ? p.faults : 0;
  p.timeAdded = countsAsTrue(p.timeAdded) ? p.timeAdded : null;
  if (countsAsTrue(p.countDownValue)) p.countDownValue = leadingNumber(p.countDownValue);

  let { startTick, ticking } = model;
  if (countsAsTrue(p.countDown) && !countsAsTrue(p.running)) {
    startTick = now - Number(p.countDownValue) * 1000;
    ticking = true;
  } else if (countsAsTrue(p.running)) {
    startTick = now - leadingNumber(p.time) * 1000;
    ticking = true;
  } else {
    // A stopped output that says nothing about the countdown leaves the board in it; one
    // that says countDown is false (the rider finished) ends it, as a running one does.
    if (model.state.countDown === true && !Object.hasOwn(p, 'countDown')) p.countDown = true;
    p.time = fixedTo(leadingNumber(p.time) || 0, 2);
    p.countDownValue = fixedTo(leadingNumber(p.countDownValue) || 0, 2);
    ticking = false;
  }
  return { state: { ...model.state, ...p }, startTick, ticking };
}

/** One beat of the clock; the same model when the shown value does not change. */
export function updateTime(model, now) {
  const { state } = model;
  const elapsed = fixedTo((now - model.startTick) / 1000, 1);
  if (countsAsTrue(state.countDown)) {
    return elapsed === state.countDownValue ? model : { ...model, state: { ...state, countDownValue: elapsed } };
  }
  if (countsAsTrue(state.running)) {
    return elapsed === state.time ? model : { ...model, state: { ...state, time: elapsed } };
  }
  return model;
}

/** The Time column. */
export function getTimeText(state) {
  if (state.countDown === true) {
    // A countdown value that is no number would show "NaN" until the first tick.
    const value = state.countDownValue;
    return isNone(value) || Number.isNaN(value) ? '0.0' : value;
  }
  const key = getFenceKey(state);
  if (state.isEliminated === true && key !== '' && penaltyText(key) !== undefined) return '0.00';
  if (!isNone(state.time)) return state.time;
  return countsAsTrue(state.running) ? '0.0' : '0.00';
}

/** The Pen column. */
export function getPenaltyText(state) {
  const code = penaltyText(getFenceKey(state));
  if (state.isEliminated === true && state.countDown !== true && code !== undefined) return code;
  if (ZEROED_FAULTS.includes(state.faults)) return 0;
  if (!isNone(state.totalFaults)) return state.totalFaults;
  if (state.countDown === true) return 0;
  return state.faults ?? 0;
}

/** The Rank column: " - " for no rank (999) or an absent one, nothing for null. */
export function getRankText(state) {
  const { rank } = state;
  if (rank === NO_RANK || rank === undefined) return ' - ';
  return rank;
}

/**
 * Actions: {type: 'open'}, {type: 'closed'}, {type: 'message', message (from
 * parseHubMessage), now}, {type: 'tick', now}. Only outputs count.
 */
export function boardReducer(model, action) {
  switch (action.type) {
    case 'open':
    case 'closed': {
      // A close leaves the clock running on its last base.
      const connected = action.type === 'open';
      return model.state.connected === connected ? model : { ...model, state: { ...model.state, connected } };
    }
    case 'message':
      if (action.message.type !== 'output') return model;
      return mergeOutput(model, action.message.payload, action.now) ?? model;
    case 'tick':
      return model.ticking ? updateTime(model, action.now) : model;
    default:
      return model;
  }
}
