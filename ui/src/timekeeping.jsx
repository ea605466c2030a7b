import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import 'bootstrap/dist/css/bootstrap.min.css';
import './timekeeping/timekeeping.css';
import TimekeepingBoard from './timekeeping/TimekeepingBoard.jsx';
import { pageHubUrl } from './hub/wsUrl.js';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    {/* Opened from another computer on the show's network, the board follows the hub
        of the computer that served it. */}
    <TimekeepingBoard url={pageHubUrl()} />
  </StrictMode>,
);
