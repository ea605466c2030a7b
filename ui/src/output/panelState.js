// The input of one panel build, made afresh from the form and the main page's state.
import { valueText } from '../display/valueText.js';

const orNone = (value) => (value === undefined ? null : value);

/**
 * `output` is the rider state the main page hands over, `runningTime` its last
 * running time ({time, ticks}) or none; `daytime` is that time's hours, minutes and seconds.
 */
export function makePanelState(mode, output, runningTime) {
  const o = output ?? {};
  return {
    mode,
    daytime: typeof runningTime?.time === 'string' ? runningTime.time.slice(0, 8) : null,
    countDown: o.countDown,
    countDownValue: orNone(o.countDownValue),
    time: orNone(o.time),
    timeAdded: orNone(o.timeAdded),
    startNo: orNone(o.startNo),
    rider: o.rider ?? '',
    rank: orNone(o.rank),
    faults: orNone(o.faults),
    totalFaults: orNone(o.totalFaults),
  };
}

// A surrogate pair, or a surrogate without its other half.
const SURROGATES = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

/**
 * The text of a panel line as UTF-8 can carry it: a lone surrogate (a hub client may
 * send one) becomes U+FFFD, as everywhere else in the program. Left as it is, it
 * would make the whole batch unsendable.
 */
export function lineText(text) {
  return (text ?? '').replace(SURROGATES, (s) => (s.length === 2 ? s : '\uFFFD'));
}

/** Line 1 of a timing panel: the countdown while it runs, else the time. */
export function timeText(state) {
  return valueText(state.countDown ? state.countDownValue : state.time);
}

/** The line of a frame (its second character). */
export function frameLine(frame) {
  return Number(frame[1]);
}
