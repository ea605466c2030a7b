import { memo } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import { NO_RANK, penaltyText } from '../penalty/penaltyCodes.js';
import { valueText } from '../display/valueText.js';

const DASH = '—';
const shown = (v) => (v === null || v === undefined ? DASH : valueText(v));

// The card re-renders ten times a second while the clock runs: only the tiles take
// the ticking fields, the other parts are memoised on what they show.

const Heading = memo(function Heading({ rank }) {
  const { t } = useTranslation();
  return (
    <div className="d-flex align-items-baseline justify-content-between mb-1">
      <h2 id="rider-card-title" className="card-heading">{t('timekeeping.currentRider')}</h2>
      {rank !== null && rank !== undefined && (
        <span className="small" data-testid="rider-rank">
          {t('timekeeping.rank')}: <strong>{rank === NO_RANK ? DASH : valueText(rank)}</strong>
        </span>
      )}
    </div>
  );
});

// A name cut by the card's width shows whole on hover.
const wholeName = (v) => (v === null || v === undefined ? undefined : valueText(v));

const Identity = memo(function Identity({ rider, horse, startNo, id }) {
  const { t } = useTranslation();
  return (
    <>
      <div className="fs-4 fw-semibold lh-sm text-truncate" data-testid="rider-name" title={wholeName(rider)}>{shown(rider)}</div>
      <div className="text-secondary text-truncate" data-testid="rider-horse" title={wholeName(horse)}>{shown(horse)}</div>
      <div className="text-secondary small font-monospace" data-testid="rider-start">
        {t('timekeeping.startNo')}: {shown(startNo)} {id !== null && id !== undefined ? `(${valueText(id)})` : ''}
      </div>
    </>
  );
});

const Tile = memo(function Tile({ label, value, testId }) {
  return (
    <div className="col">
      {/* The value keeps to the tile's foot, level with its neighbours' when a label wraps. */}
      <div className="border rounded px-2 py-1 h-100 d-flex flex-column">
        <div className="text-secondary text-uppercase small">{label}</div>
        <div className="fs-4 font-monospace lh-sm mt-auto" data-testid={testId}>{value}</div>
      </div>
    </div>
  );
});

/** The three tiles: the only part that follows the ticking clock. */
const ClockTiles = memo(function ClockTiles({ time, running, countDownValue, countDown, faults }) {
  const { t } = useTranslation();
  const timeText = time ?? (running ? '0.0' : DASH);
  const countdownText = countDownValue ?? (countDown ? '0.0' : DASH);
  return (
    <div className="row g-2 mt-1">
      <Tile label={t('timekeeping.time')} value={timeText} testId="rider-time" />
      <Tile label={t('timekeeping.countdown')} value={countdownText} testId="rider-countdown" />
      <Tile label={t('timekeeping.faults')} value={valueText(faults ?? 0)} testId="rider-faults" />
    </div>
  );
});

const Marks = memo(function Marks({ fenceFaults, isEliminated, isRetired }) {
  const { t } = useTranslation();
  const fence = typeof fenceFaults === 'string' && fenceFaults !== '' ? fenceFaults : null;
  if (fence === null && !isEliminated && !isRetired) return null;
  return (
    <div className="d-flex align-items-center gap-2 mt-2">
      {fence !== null && (
        <span className="small" data-testid="rider-fence">
          {t('timekeeping.fencefault')}: {penaltyText(fence) ?? fence}
        </span>
      )}
      {isEliminated && <span className="badge text-bg-danger">{t('timekeeping.Eliminated')}</span>}
      {isRetired && <span className="badge text-bg-danger">{t('timekeeping.Retired')}</span>}
    </div>
  );
});

/** The rider on course and the clocks. */
function CurrentRiderCard({ rider: s }) {
  return (
    <section className="card mb-2" aria-labelledby="rider-card-title">
      <div className="card-body p-2">
        <Heading rank={s.rank} />
        <Identity rider={s.rider} horse={s.horse} startNo={s.startNo} id={s.id} />
        <ClockTiles
          time={s.time}
          running={s.running}
          countDownValue={s.countDownValue}
          countDown={s.countDown}
          faults={s.faults}
        />
        <Marks fenceFaults={s.fenceFaults} isEliminated={s.isEliminated} isRetired={s.isRetired} />
      </div>
    </section>
  );
}

export default memo(CurrentRiderCard);
