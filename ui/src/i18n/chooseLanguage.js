import { storage, LANG } from '../storage.js';

/**
 * The language at start: the stored choice, else the browser's language up to its first
 * "-", else "en". It is not checked against the resources: a language without one
 * shows English through the fallback.
 */
export function chooseLanguage(stored = storage.get(LANG), browserLanguage = navigator.language) {
  if (stored) return stored;
  if (browserLanguage) return String(browserLanguage).split('-')[0] || 'en';
  return 'en';
}
