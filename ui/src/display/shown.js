/** A value as the public pages draw it: numbers in decimal, none as nothing, anything else as its text. */
export const shown = (value) => (value === null || value === undefined ? '' : String(value));
