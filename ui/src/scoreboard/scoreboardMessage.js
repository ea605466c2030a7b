// The hub texts the scoreboard reads: runningTime for the daytime clock, panelControl
// for the mode and output for the rider on course. Everything else is dropped silently.

export const MODES = Object.freeze(['timekeeping', 'daytime', 'blank']);

/** The output fields the scoreboard keeps; null counts as absent. */
const OUTPUT_FIELDS = [
  'id', 'rank', 'baseTime', 'time', 'previousTime', 'countDownValue', 'startNo', 'rider', 'horse',
  'faults', 'totalFaults', 'fenceFaults', 'timeFaults', 'timeToBeatTime', 'timeToBeatDiff',
  'timekeepingOutputId', 'phase', 'round',
];

const isObject = (v) => typeof v === 'object' && v !== null;

/**
 * {kind: 'runningTime', time, ticks} | {kind: 'mode', mode} |
 * {kind: 'output', output: {running, countDown, ...present fields}} | null.
 */
export function parseScoreboardMessage(data) {
  if (typeof data !== 'string') return null;
  let value;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const { type, payload } = value;
  switch (type) {
    case 'runningTime':
      if (!isObject(payload) || typeof payload.time !== 'string' || typeof payload.ticks !== 'number') return null;
      return { kind: 'runningTime', time: payload.time, ticks: payload.ticks };
    case 'panelControl':
      if (!isObject(payload) || !MODES.includes(payload.mode)) return null;
      return { kind: 'mode', mode: payload.mode };
    case 'output': {
      if (!isObject(payload)) return null;
      const output = { running: Boolean(payload.running), countDown: Boolean(payload.countDown) };
      for (const field of OUTPUT_FIELDS) {
        if (payload[field] !== undefined && payload[field] !== null) output[field] = payload[field];
      }
      return { kind: 'output', output };
    }
    default:
      return null;
  }
}
