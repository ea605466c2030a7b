// Penalty codes of the competition software, keyed by the code's decimal text: the
// number 999 and the text "999" both find "ELI", the text "999.0" finds nothing.
export const PENALTY_CODES = Object.freeze({
  555: 'NS',
  666: 'RET',
  777: 'RESET',
  888: 'WDN',
  889: 'NO-SHOW',
  998: 'DSQ',
  999: 'ELI',
});

/** The short text of a code given as its text, or null. */
export function penaltyText(codeText) {
  return Object.hasOwn(PENALTY_CODES, codeText) ? PENALTY_CODES[codeText] : null;
}
