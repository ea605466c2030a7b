// The back end's ticks count local wall-clock milliseconds as if they were UTC. The page
// finds out which reading of an instant matches the running-time text and formats
// every time stamp the same way, so that reflector times agree with the badge.

const TWO_DIGITS = /^[0-9]{2}/;

function hourDistance(a, b) {
  const d = Math.abs(a - b) % 24;
  return d > 12 ? 24 - d : d;
}

/** true for UTC fields, false for local ones, null when the time text gives no hour. */
export function chooseClockZone(time, ticks) {
  if (typeof time !== 'string' || !TWO_DIGITS.test(time)) return null;
  const hour = Number(time.slice(0, 2));
  const instant = new Date(ticks);
  return hourDistance(instant.getUTCHours(), hour) < hourDistance(instant.getHours(), hour);
}

const pad = (n, width) => String(n).padStart(width, '0');

/** HH:MM:SS.mmm of an instant, from its UTC or its local fields. */
export function formatTicks(ms, utcZone) {
  const d = new Date(ms);
  const [h, m, s, milli] = utcZone
    ? [d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds(), d.getUTCMilliseconds()]
    : [d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()];
  return `${pad(h, 2)}:${pad(m, 2)}:${pad(s, 2)}.${pad(milli, 3)}`;
}
