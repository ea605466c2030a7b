import { useTranslation } from './useTranslation.js';
import { storage, LANG } from '../storage.js';
import './flags.css';

const LANGUAGES = [
  { code: 'fr', name: 'Français', flag: 'fr' },
  { code: 'en', name: 'English', flag: 'gb' },
  { code: 'nl', name: 'Nederlands', flag: 'nl' },
];

/** Three flag buttons; a click stores the choice for the next start. */
export default function LanguageSwitcher({ className = '' }) {
  const { i18n } = useTranslation();
  const current = (i18n.language || 'en').split('-')[0];

  const choose = (code) => {
    if (code === current) return;
    i18n.changeLanguage(code);
    storage.set(LANG, code);
  };

  return (
    <div className={`btn-group btn-group-sm ${className}`.trim()} role="group" aria-label="Language switcher">
      {LANGUAGES.map(({ code, name, flag }) => {
        const active = current.startsWith(code);
        return (
          <button
            key={code}
            type="button"
            className={`btn btn-sm border-0 lang-btn ${active ? 'lang-btn-active' : ''}`.trim()}
            title={name}
            aria-label={name}
            aria-pressed={active}
            onClick={() => choose(code)}
          >
            <span className={`fi fis fi-${flag} lang-flag`} aria-hidden="true" />
            <span className="visually-hidden">{name}</span>
          </button>
        );
      })}
    </div>
  );
}
