// The pages' translation library: one namespace "common", French, English and Dutch,
// English as the fallback. Resources are bundled, so initialisation is synchronous.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import en from './locales/en.js';
import fr from './locales/fr.js';
import nl from './locales/nl.js';
import { chooseLanguage } from './chooseLanguage.js';

export const resources = {
  fr: { common: fr },
  en: { common: en },
  nl: { common: nl },
};

i18n.use(initReactI18next).init({
  resources,
  lng: chooseLanguage(),
  fallbackLng: 'en',
  ns: ['common'],
  defaultNS: 'common',
  initAsync: false,
  // Texts go into React elements, which escape them already.
  interpolation: { escapeValue: false },
  react: {
    useSuspense: false,
    transKeepBasicHtmlNodesFor: ['br', 'strong', 'i', 'p', 'code'],
  },
});

export default i18n;
