// The panel port select's entries, read from the port labels of list_serial_ports.
import { invoke } from '../invoke.js';

/** {label, path: the text before the first blank, busy: "[BUSY]" in any case}. */
export function parsePortLabel(label) {
  const text = String(label);
  const blank = text.indexOf(' ');
  return {
    label: text,
    path: blank < 0 ? text : text.slice(0, blank),
    busy: text.toUpperCase().includes('[BUSY]'),
  };
}

/** The ports in list order; rejects when listing fails. */
export async function listPanelPorts(call = invoke) {
  const labels = await call('list_serial_ports');
  if (!Array.isArray(labels)) throw new Error('list_serial_ports gave no list');
  return labels.map(parsePortLabel);
}

/** The baud field's reading: its whole number, or 9600 when empty. */
export function readBaud(text) {
  return text === '' ? 9600 : Number.parseInt(text, 10);
}

/** Whether Connect can run: a port chosen that nobody holds, and a usable speed. */
export function canConnect(ports, selectedPort, baud) {
  if (!selectedPort) return false;
  if (ports.find((p) => p.path === selectedPort)?.busy) return false;
  return Number.isFinite(baud) && baud !== 0;
}
