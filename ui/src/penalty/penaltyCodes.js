// Penalty codes of the competition software, keyed by the decimal text of the code:
// the number 999 and the text "999" both find "ELI", the text "999.0" finds nothing.
export const PENALTY_CODES = Object.freeze({
  555: 'NS',
  666: 'RET',
  777: 'RESET',
  888: 'WDN',
  889: 'NO-SHOW',
  998: 'DSQ',
  999: 'ELI',
});

// The rank the competition software sends for a rider without one.
export const NO_RANK = 999;

// The faults of an eliminated, retired or reset rider, which the penalty columns show as 0.
export const ZEROED_FAULTS = Object.freeze([999, 666, 777]);

/** The short text of a code given as its text, or undefined; inherited names such as "toString" are no code. */
export function penaltyText(key) {
  return Object.hasOwn(PENALTY_CODES, key) ? PENALTY_CODES[key] : undefined;
}

/** Whether a value's decimal text is a penalty code. */
export function isPenaltyCode(value) {
  return value !== null && value !== undefined && penaltyText(String(value)) !== undefined;
}
