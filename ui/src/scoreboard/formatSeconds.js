/**
 * Seconds with exactly `decimals` decimals (1 or 2), halves rounded up towards +∞.
 * Anything that is not a finite number reads as zero, and a negative value that rounds
 * to "-0.x" loses its sign, so that a clock never shows "-0.0".
 */
export function formatSeconds(seconds, decimals) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return decimals === 1 ? '0.0' : '0.00';
  const scale = 10 ** decimals;
  const text = (Math.round(seconds * scale) / scale).toFixed(decimals);
  return text.startsWith('-0.') ? text.slice(1) : text;
}
