/**
 * A value as every page and panel writes it: none as the empty text, a text as it is,
 * numbers and booleans in decimal, anything else as its JSON (never "[object Object]").
 */
export function valueText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}
