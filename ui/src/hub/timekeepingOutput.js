// The fields of a timekeeping output that the pages read as a number or a text. The
// competition software defines the record and a hub client may send anything, so a
// value of another JSON type (an object, an array, a boolean) counts as absent, alike on
// every page, instead of being drawn as its JSON or turned into a number. null keeps
// each page's own meaning, and the fields not named here take any value.

const isNumber = (value) => typeof value === 'number';
const isNumberOrText = (value) => typeof value === 'number' || typeof value === 'string';

const ACCEPTS = Object.freeze({
  startNo: isNumberOrText,
  // A number; the pages also show a rank sent as a text ("999" shows 999).
  rank: isNumberOrText,
  time: isNumberOrText,
  countDownValue: isNumberOrText,
  faults: isNumber,
  totalFaults: isNumberOrText,
  fenceFaults: isNumberOrText,
});

/** The payload without the fields whose value has a type they do not take; the same object when it has none. */
export function readTimekeepingOutput(payload) {
  let read = payload;
  for (const [key, accepts] of Object.entries(ACCEPTS)) {
    if (!Object.hasOwn(payload, key)) continue;
    const value = payload[key];
    if (value === null || accepts(value)) continue;
    if (read === payload) read = { ...payload };
    delete read[key];
  }
  return read;
}
