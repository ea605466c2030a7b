// What the scoreboard's stage writes in each place, from its state.
import { penaltyText } from '../penalty/penaltyCodes.js';
import { shown } from '../display/shown.js';

const ZEROED_FAULTS = [999, 666, 777];

export function timeColumn(state) {
  if (state.countDown) return state.countdownText;
  if (state.penalised) return '0.00';
  if (state.timeText !== null) return state.timeText;
  return state.running ? '0.0' : '0.00';
}

export function penaltyColumn(state) {
  if (state.penalised && !state.countDown) return penaltyText(String(state.fenceFaults));
  if (state.countDown) return '0';
  if (state.totalFaults !== null && state.faults !== null) {
    const total = shown(state.totalFaults);
    const faults = shown(state.faults);
    return total === faults ? total : `${total} (${faults})`;
  }
  if (state.totalFaults !== null) return shown(state.totalFaults);
  if (ZEROED_FAULTS.includes(state.faults)) return '0';
  return state.faults === null ? '0' : shown(state.faults);
}

export function rankText(rank) {
  return rank === null || rank === 999 ? '—' : shown(rank);
}

export function statusLine(state) {
  return `${state.connected ? 'WS connected' : 'WS disconnected'} • Mode: ${state.mode}`;
}
