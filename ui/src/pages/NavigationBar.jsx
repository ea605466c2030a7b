import { memo } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import LanguageSwitcher from '../i18n/LanguageSwitcher.jsx';

// The bar is split by how often its parts change: the running-time badge takes every
// hub tick, the rest only hub, device or language changes.

/** Title, WS badge and Serial badge. */
export const StatusBadges = memo(function StatusBadges({ hubOpen, connected }) {
  const { t } = useTranslation();
  return (
    <>
      <span className="navbar-brand fs-6 fw-semibold me-1 py-0 text-nowrap">{t('app.title')}</span>
      <span className={`badge ${hubOpen ? 'text-bg-success' : 'text-bg-danger'}`} data-testid="ws-badge">
        {t('badges.ws')}
      </span>
      <span className={`badge ${connected ? 'text-bg-success' : 'text-bg-danger'}`} data-testid="serial-badge">
        {t('badges.serial')}
      </span>
    </>
  );
});

/** The last running time's text unchanged, or "—". No hooks: it renders on every tick. */
export const RunningTimeBadge = memo(function RunningTimeBadge({ time, title }) {
  return (
    <span className="badge text-bg-secondary font-monospace" title={title} data-testid="rt-badge">
      {time ?? '—'}
    </span>
  );
});

/** The dialog buttons and the language flags. */
export const NavigationActions = memo(function NavigationActions({ onOpenMapping, onOpenLog }) {
  const { t } = useTranslation();
  return (
    <div className="d-flex align-items-center gap-1 flex-grow-1">
      <button type="button" className="btn btn-sm btn-outline-light nav-btn" onClick={onOpenMapping}>
        {t('buttons.configuration')}
      </button>
      <button type="button" className="btn btn-sm btn-outline-light nav-btn" onClick={onOpenLog}>
        {t('buttons.log')}
      </button>
      <LanguageSwitcher className="ms-auto" />
    </div>
  );
});
