// The scoreboard's state and every change to it, as a reducer: the caller passes the
// current instant with each action, so the rules own no clock and no timer. An action
// that changes nothing shown returns the same object, and React then draws nothing.
import { isPenaltyCode } from '../penalty/penaltyCodes.js';
import { formatSeconds } from './formatSeconds.js';

export const DEFAULT_COUNTDOWN = 45;

export const INITIAL_SCOREBOARD = Object.freeze({
  connected: false,
  mode: 'timekeeping',
  timeText: null,
  countdownText: '0.0',
  running: false,
  countDown: false,
  faults: null,
  totalFaults: null,
  fenceFaults: null,
  penalised: false,
  rank: null,
  startNo: null,
  rider: null,
  horse: null,
  daytimeText: '',
  runBase: 0,
  countdownBase: 0,
  countdownStart: DEFAULT_COUNTDOWN,
  /** Whether the 100 ms clock timer should run. */
  ticking: false,
});

/** The output fields the scoreboard keeps; null counts as absent. */
const OUTPUT_FIELDS = [
  'id', 'rank', 'baseTime', 'time', 'previousTime', 'countDownValue', 'startNo', 'rider', 'horse',
  'faults', 'totalFaults', 'fenceFaults', 'timeFaults', 'timeToBeatTime', 'timeToBeatDiff',
  'timekeepingOutputId', 'phase', 'round',
];

/** An output payload as the scoreboard reads it: {running, countDown, ...present fields}. */
export function readOutput(payload) {
  const output = { running: Boolean(payload.running), countDown: Boolean(payload.countDown) };
  for (const field of OUTPUT_FIELDS) {
    if (payload[field] !== undefined && payload[field] !== null) output[field] = payload[field];
  }
  return output;
}

/** A payload value as a number: absent gives `absent`, a numeric text counts, "" gives 0. */
const toNumber = (value, absent) => (value === undefined ? absent : Number(value));

/** The countdown's start: the output's value when it is a number above 1, else the default. */
export function countdownStartOf(countDownValue) {
  return typeof countDownValue === 'number' && countDownValue > 1 ? countDownValue : DEFAULT_COUNTDOWN;
}

/** Folds one output, as `readOutput` gives it, into the state at instant `now` (milliseconds since 1970). */
export function applyOutput(state, output, now) {
  const next = { ...state };
  for (const field of ['startNo', 'rider', 'horse', 'rank']) {
    if (output[field] !== undefined) next[field] = output[field];
  }
  const fenceText = output.fenceFaults === undefined ? '' : String(output.fenceFaults);
  next.fenceFaults = output.fenceFaults ?? null;
  next.penalised = fenceText !== '' && isPenaltyCode(fenceText);
  next.faults = output.faults ?? 0;
  next.totalFaults = output.totalFaults ?? null;
  const t = toNumber(output.time, 0);
  const c = toNumber(output.countDownValue, null);

  if (output.countDown && !output.running) {
    next.countdownStart = countdownStartOf(c);
    next.countdownBase = now;
    next.countDown = true;
    next.running = false;
    next.countdownText = formatSeconds(next.countdownStart, 1);
    next.ticking = true;
  } else if (output.running) {
    next.runBase = now - t * 1000;
    next.running = true;
    next.countDown = false;
    next.timeText = formatSeconds(t, 1);
    next.ticking = true;
  } else {
    next.running = false;
    next.countDown = false;
    next.timeText = formatSeconds(Number.isFinite(t) ? t : 0, 2);
    next.ticking = false;
  }
  return next;
}

/** One beat of the clock: the countdown runs down to 0.0 and stays, the course time runs up. */
export function tick(state, now) {
  if (!state.countDown && !state.running) return state.ticking ? { ...state, ticking: false } : state;
  let { countdownText, timeText } = state;
  if (state.countDown) {
    countdownText = formatSeconds(Math.max(0, state.countdownStart - (now - state.countdownBase) / 1000), 1);
  }
  if (state.running) timeText = formatSeconds((now - state.runBase) / 1000, 1);
  if (countdownText === state.countdownText && timeText === state.timeText) return state;
  return { ...state, countdownText, timeText };
}

/** The daytime clock shows hours, minutes and seconds of the running time. */
function applyRunningTime(state, time) {
  const daytimeText = time.slice(0, 8);
  return daytimeText === state.daytimeText ? state : { ...state, daytimeText };
}

/**
 * Actions: {type: 'open'}, {type: 'closed'}, {type: 'tick', now},
 * {type: 'message', message (from parseHubMessage), now}.
 */
export function scoreboardReducer(state, action) {
  switch (action.type) {
    case 'open':
      return state.connected ? state : { ...state, connected: true };
    case 'closed':
      // The shown values freeze; running and countDown keep their values.
      return { ...state, connected: false, ticking: false };
    case 'tick':
      return state.ticking ? tick(state, action.now) : state;
    case 'message': {
      const { message } = action;
      if (message.type === 'runningTime') return applyRunningTime(state, message.time);
      if (message.type === 'panelControl') return message.mode === state.mode ? state : { ...state, mode: message.mode };
      if (message.type === 'output') return applyOutput(state, readOutput(message.payload), action.now);
      return state;
    }
    default:
      return state;
  }
}
