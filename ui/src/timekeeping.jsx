import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import 'bootstrap/dist/css/bootstrap.min.css';
import './timekeeping/timekeeping.css';
import TimekeepingBoard from './timekeeping/TimekeepingBoard.jsx';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <TimekeepingBoard url="ws://localhost:21000" />
  </StrictMode>,
);
