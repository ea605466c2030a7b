import { storage, LANG } from '../storage.js';

// A language code is two or three letters. WebKitGTK reports the C and POSIX locales
// (and C.UTF-8, as "C") as the language: that is no language, so English.
const LANGUAGE_CODE = /^[A-Za-z]{2,3}$/;

/**
 * The language at start: the stored choice, else the browser's language up to its first
 * "-", else "en". It is not checked against the resources: a language without one
 * shows English through the fallback.
 */
export function chooseLanguage(stored = storage.get(LANG), browserLanguage = navigator.language) {
  if (stored) return stored;
  const code = String(browserLanguage ?? '').split('-')[0];
  return LANGUAGE_CODE.test(code) ? code : 'en';
}
