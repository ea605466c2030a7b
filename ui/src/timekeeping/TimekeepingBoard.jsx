import { useDisplayFeed } from '../display/useDisplayFeed.js';
import { valueText } from '../display/valueText.js';
import {
  INITIAL_BOARD_MODEL, boardReducer, getPenaltyText, getRankText, getTimeText,
} from './boardRules.js';

/**
 * The board for an LED wall: logos, the rider on course and the Time, Pen and Rank
 * columns, fed by its own hub socket. Its layout comes from timekeeping.css, which only
 * "timekeeping.html" loads.
 */
export default function TimekeepingBoard({ url = 'ws://localhost:21000' }) {
  const { state } = useDisplayFeed(url, boardReducer, INITIAL_BOARD_MODEL);

  return (
    <>
      <header className="App-header">
        <div className="Logo-start">
          <img src="equipe.png" className="App-logo" alt="logo" />
        </div>
        <div className="Logo-end">
          <img src="brenmoor.png" className="App-logo2" alt="logo" />
        </div>
      </header>
      <div className="content">
        <div className="details">
          <div className="info">
            <h1 data-testid="board-startno">
              <span className="text-jaune">On course</span>
              <br /> {valueText(state.startNo)}
            </h1>
          </div>
          <div className="info">
            <h1 data-testid="board-rider">
              {valueText(state.rider)}
              <br /> <em className="textItalic" data-testid="board-horse">{valueText(state.horse)}</em>
            </h1>
          </div>
        </div>
        <div className="stats">
          <div className="statcol">
            <div className="stat-label">Time</div>
            <div className="stat-value" data-testid="board-time">{valueText(getTimeText(state))}</div>
          </div>
          <div className="statcol">
            <div className="stat-label">Pen</div>
            <div className="stat-value" data-testid="board-pen">{valueText(getPenaltyText(state))}</div>
          </div>
          <div className="statcol">
            <div className="stat-label">Rank</div>
            <div className="stat-value" data-testid="board-rank">{valueText(getRankText(state))}</div>
          </div>
        </div>
      </div>
    </>
  );
}
