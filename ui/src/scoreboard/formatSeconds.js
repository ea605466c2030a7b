import { fixedTo } from '../display/fixedTo.js';

/**
 * Seconds with exactly `decimals` decimals (1 or 2), halves rounded up towards +∞.
 * Anything that is not a finite number reads as zero, and a negative value that rounds
 * to "-0.x" loses its sign, so that a clock never shows "-0.0".
 */
export function formatSeconds(seconds, decimals) {
  const text = fixedTo(seconds, decimals) ?? fixedTo(0, decimals);
  return text.startsWith('-0.') ? text.slice(1) : text;
}
