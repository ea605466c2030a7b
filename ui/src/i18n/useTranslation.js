import { useTranslation as useLibraryTranslation } from 'react-i18next';

// react-i18next's hook defaults its options to a new `{}` on every call, which gives its
// store snapshot a new reader each render, and React then queues a passive effect (one
// more task) after every commit of the component. Parts of the main page render at the
// running time's rate, so every caller passes the same options object instead.
const NO_OPTIONS = Object.freeze({});

/** `{ t, i18n }` of the page's translations; the component renders again on a language change. */
export function useTranslation() {
  return useLibraryTranslation(undefined, NO_OPTIONS);
}
