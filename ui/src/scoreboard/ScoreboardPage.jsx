import {
  memo, useEffect, useLayoutEffect, useRef, useState,
} from 'react';
import { fitLine } from '../display/fitLine.js';
import { valueText } from '../display/valueText.js';
import { useDisplayFeed } from '../display/useDisplayFeed.js';
import { wsUrl } from '../hub/wsUrl.js';
import { installFullScreenToggle } from './fullScreen.js';
import { INITIAL_SCOREBOARD, scoreboardReducer } from './scoreboardState.js';
import { penaltyColumn, rankText, statusLine, timeColumn } from './scoreboardColumns.js';
import './scoreboard.css';

export const STAGE_WIDTH = 1920;
export const STAGE_HEIGHT = 1080;

const stageScale = () => Math.min(window.innerWidth / STAGE_WIDTH, window.innerHeight / STAGE_HEIGHT);

// Names shrink to this share of their size before an ellipsis cuts them.
const SMALLEST_NAME = 0.6;

// Only strings reach these views, so a runningTime that changes nothing they show
// costs one comparison and no DOM work.
const TopRow = memo(function TopRow({ startNo, rider, horse, rank, penalised }) {
  const riderLine = useRef(null);
  const horseLine = useRef(null);
  // Each name keeps to its own line, whatever changed the room left for it.
  useLayoutEffect(() => {
    fitLine(riderLine.current, SMALLEST_NAME);
    fitLine(horseLine.current, SMALLEST_NAME);
  });
  return (
    <div className="scoreboard-top">
      <div className="scoreboard-who">
        <span className="scoreboard-startno" data-testid="scoreboard-startno">{startNo}</span>
        <span className="scoreboard-bar">|</span>
        <div className="scoreboard-names">
          <div className="scoreboard-rider" data-testid="scoreboard-rider" ref={riderLine}>{rider}</div>
          <div className="scoreboard-horse" data-testid="scoreboard-horse" ref={horseLine}>{horse}</div>
        </div>
      </div>
      <div className="scoreboard-rank" data-testid="scoreboard-rank">
        Rank: {rank}
        {penalised && <span className="scoreboard-badge">EL/RET</span>}
      </div>
    </div>
  );
});

const TimekeepingView = memo(function TimekeepingView({ startNo, rider, horse, rank, penalised, time, penalty }) {
  return (
    <>
      <TopRow startNo={startNo} rider={rider} horse={horse} rank={rank} penalised={penalised} />
      <div className="scoreboard-middle">
        <div className="scoreboard-time" data-testid="scoreboard-time">{time}</div>
        <div className="scoreboard-divider">|</div>
        <div className="scoreboard-penalty" data-testid="scoreboard-penalty">{penalty}</div>
      </div>
      <div className="scoreboard-hint">Double-clic / F : plein écran</div>
    </>
  );
});

/** The public 1920×1080 scoreboard, scaled to the window, fed by its own hub socket. */
export default function ScoreboardPage() {
  const state = useDisplayFeed(wsUrl(), scoreboardReducer, INITIAL_SCOREBOARD);
  const [scale, setScale] = useState(stageScale);

  useEffect(() => {
    const onResize = () => setScale(stageScale());
    window.addEventListener('resize', onResize);
    const removeToggle = installFullScreenToggle();
    return () => {
      window.removeEventListener('resize', onResize);
      removeToggle();
    };
  }, []);

  return (
    <div className="scoreboard-backdrop" data-testid="scoreboard">
      <div className="scoreboard-stage" data-testid="scoreboard-stage" style={{ transform: `scale(${scale})` }}>
        <div className="scoreboard-status" data-testid="scoreboard-status">{statusLine(state)}</div>
        {state.mode === 'daytime' && (
          <div className="scoreboard-daytime" data-testid="scoreboard-daytime">{state.daytimeText || '00:00:00'}</div>
        )}
        {state.mode === 'timekeeping' && (
          <TimekeepingView
            startNo={valueText(state.startNo)}
            rider={valueText(state.rider)}
            horse={valueText(state.horse)}
            rank={rankText(state.rank)}
            penalised={state.penalised}
            time={timeColumn(state)}
            penalty={penaltyColumn(state)}
          />
        )}
      </div>
    </div>
  );
}
