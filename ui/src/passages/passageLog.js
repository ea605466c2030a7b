// The passage log dialog's rules: its rows and the start/finish calculator. Pure.

const isPulseRow = (e) => e !== null && typeof e === 'object' && e.type === 'PulseRow'
  && e.payload !== null && typeof e.payload === 'object';

/** The PulseRow entries by timeTicks, ascending; equal times keep the back end's order. */
export function passageRows(list) {
  return list.filter(isPulseRow).sort((a, b) => a.payload.timeTicks - b.payload.timeTicks);
}

/**
 * ms / 1000 with two decimals; "0.00" for a value that is not a finite number. Rounded
 * on whole milliseconds, halves away from zero (toFixed on ms / 1000 would round its
 * binary fraction, so that ties went either way); "-" only before a value not zero.
 */
export function formatDelta(ms) {
  if (!Number.isFinite(ms)) return '0.00';
  // Whole milliseconds divided by 10: a half is then exact and Math.round takes it up.
  const hundredths = Math.round(Math.round(Math.abs(ms)) / 10);
  const text = `${Math.floor(hundredths / 100)}.${String(hundredths % 100).padStart(2, '0')}`;
  return ms < 0 && hundredths > 0 ? `-${text}` : text;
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
