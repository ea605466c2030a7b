// The passage log dialog's rules: its rows and the start/finish calculator. Pure.
import { fixedTo } from '../display/fixedTo.js';

const isPulseRow = (e) => e !== null && typeof e === 'object' && e.type === 'PulseRow'
  && e.payload !== null && typeof e.payload === 'object';

/** The PulseRow entries by timeTicks, ascending; equal times keep the back end's order. */
export function passageRows(list) {
  return list.filter(isPulseRow).sort((a, b) => a.payload.timeTicks - b.payload.timeTicks);
}

/**
 * ms / 1000 with two decimals; "0.00" for a value that is not a finite number. Rounded
 * on whole milliseconds, and the size before the sign, so that halves go away from
 * zero; "-" only before a value not zero.
 */
export function formatDelta(ms) {
  if (!Number.isFinite(ms)) return '0.00';
  const text = fixedTo(Math.round(Math.abs(ms)) / 1000, 2);
  return ms < 0 && text !== '0.00' ? `-${text}` : text;
}

// White space around the text is ignored and the empty text counts as 0.
const readTicks = (text) => Number(text);

/** Finish − start in seconds, "NaN" when a field is no number. */
export function deltaText(startText, finishText) {
  const a = readTicks(startText);
  const b = readTicks(finishText);
  if (!Number.isFinite(a) || !Number.isFinite(b)) return 'NaN';
  return formatDelta(b - a);
}

export const EMPTY_CALCULATOR = Object.freeze({ start: '', finish: '', delta: null });

/** The calculator's fields; every change but Calculate removes the delta. */
export function calculatorReducer(state, action) {
  switch (action.type) {
    case 'typeStart':
      return { ...state, start: action.text, delta: null };
    case 'typeFinish':
      return { ...state, finish: action.text, delta: null };
    case 'toStart':
      return { ...state, start: String(action.timeTicks), delta: null };
    case 'toFinish':
      return { ...state, finish: String(action.timeTicks), delta: null };
    case 'calculate':
      return { ...state, delta: deltaText(state.start, state.finish) };
    case 'swap':
      return { start: state.finish, finish: state.start, delta: null };
    case 'reset':
      return EMPTY_CALCULATOR;
    default:
      return state;
  }
}
