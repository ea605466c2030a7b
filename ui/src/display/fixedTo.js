/**
 * x rounded to n decimals and written with exactly n, halves going up (towards +∞);
 * null when x is not a finite number (a numeric text included). Every time and clock
 * the pages and panels show is rounded here, so that one output reads the same
 * everywhere.
 */
export function fixedTo(x, n) {
  if (typeof x !== 'number' || !Number.isFinite(x)) return null;
  // Shifted on the number's decimal text: 1.005 is then 100.5 and its half goes up,
  // where 1.005 × 100 in binary is 100.4999… and toFixed rounds the binary value too.
  const text = String(x);
  const shifted = text.includes('e') ? x * 10 ** n : Number(`${text}e${n}`);
  return (Math.round(shifted) / 10 ** n).toFixed(n);
}
