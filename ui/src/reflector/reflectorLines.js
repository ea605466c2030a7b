// The line reflector's rules. Pure: the caller passes `now` and owns the off-timers.

/** The five Equipe node lines, in the order the card shows them. */
export const REFLECTOR_LINES = Object.freeze([
  { id: 'L1_A', node: 'A' },
  { id: 'L2_B', node: 'B' },
  { id: 'L3_E1', node: '1' },
  { id: 'L4_E2', node: '2' },
  { id: 'L5_E3', node: '3' },
]);

export const LED_ON_MS = 150;

/** Trimmed, upper-cased text; none gives the empty text. */
export const normalise = (v) => (v === null || v === undefined ? '' : String(v)).trim().toUpperCase();

/** The line a pulse's node lights, or null. */
export function lineForNode(node) {
  if (node === null || node === undefined) return null;
  const n = normalise(node);
  return REFLECTOR_LINES.find((line) => line.node === n)?.id ?? null;
}

/** Every line dark, without a time. */
export const INITIAL_LINE_STATES = Object.freeze(
  Object.fromEntries(REFLECTOR_LINES.map(({ id }) => [id, Object.freeze({ ts: null, offAt: null })])));

/**
 * A pulse at `now`: {states, lineId}, with the line's time set and its LED on; offAt is
 * when its off-timer fires (a later pulse moves it), null once it has. lineId is null
 * when the pulse lights nothing.
 */
export function hitLine(states, node, ts, now) {
  const lineId = lineForNode(node);
  if (lineId === null) return { states, lineId };
  return { states: { ...states, [lineId]: { ts, offAt: now + LED_ON_MS } }, lineId };
}

/** After the off-timer fired: the LED off, the time kept. */
export function turnOff(states, lineId) {
  const line = states[lineId];
  return line.offAt === null ? states : { ...states, [lineId]: { ts: line.ts, offAt: null } };
}

/**
 * The card's rows: per line, the first entry whose mapped text names the line's node
 * and whose source is not blank. The label keeps the texts as typed.
 */
export function reflectorRows(mapping) {
  const rows = [];
  for (const line of REFLECTOR_LINES) {
    const entry = mapping.find((e) => normalise(e.mapped) === line.node && normalise(e.source) !== '');
    if (entry) rows.push({ id: line.id, label: `Nalvo: ${entry.source} → Equipe: ${entry.mapped}` });
  }
  return rows;
}
