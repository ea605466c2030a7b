import { HashRouter, Route, Routes } from 'react-router-dom';
import MainPage from './pages/MainPage.jsx';
import ScoreboardPage from './scoreboard/ScoreboardPage.jsx';
import TimekeepingBoard from './timekeeping/TimekeepingBoard.jsx';
import { wsUrl } from './hub/wsUrl.js';

/** The routes of "index.html"; any other path renders nothing. */
export function PageRoutes() {
  return (
    <Routes>
      <Route path="/" element={<MainPage />} />
      <Route path="/timekeeping" element={<TimekeepingBoard url={wsUrl()} />} />
      <Route path="/scoreboard" element={<ScoreboardPage />} />
      <Route path="*" element={null} />
    </Routes>
  );
}

export default function AppRoutes() {
  return (
    <HashRouter>
      <PageRoutes />
    </HashRouter>
  );
}
