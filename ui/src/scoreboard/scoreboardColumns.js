// What the scoreboard's stage writes in each place, from its state.
import { NO_RANK, penaltyText, ZEROED_FAULTS } from '../penalty/penaltyCodes.js';
import { valueText } from '../display/valueText.js';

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
    const total = valueText(state.totalFaults);
    const faults = valueText(state.faults);
    return total === faults ? total : `${total} (${faults})`;
  }
  if (state.totalFaults !== null) return valueText(state.totalFaults);
  if (ZEROED_FAULTS.includes(state.faults)) return '0';
  return state.faults === null ? '0' : valueText(state.faults);
}

export function rankText(rank) {
  return rank === null || rank === NO_RANK ? '—' : valueText(rank);
}

export function statusLine(state) {
  return `${state.connected ? 'WS connected' : 'WS disconnected'} • Mode: ${state.mode}`;
}
