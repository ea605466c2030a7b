// The hub texts the pages read: runningTime, pulse, output and panelControl, each
// checked once here. A page acts on the types it needs; serial, cmd and anything
// malformed are dropped.
import { readTimekeepingOutput } from './timekeepingOutput.js';

const MODES = Object.freeze(['timekeeping', 'daytime', 'blank']);

const isObject = (v) => typeof v === 'object' && v !== null;

/**
 * {type: 'runningTime', time, ticks} | {type: 'pulse', timeTicks, node} |
 * {type: 'output', payload (without its mistyped fields)} | {type: 'panelControl', mode} | null.
 * `onUnreadable(error)` hears of a text that is not JSON.
 */
export function parseHubMessage(text, onUnreadable) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    onUnreadable?.(error);
    return null;
  }
  if (!isObject(value) || Array.isArray(value)) return null;
  const { type, payload } = value;
  if (typeof type !== 'string' || !isObject(payload)) return null;
  switch (type) {
    case 'runningTime':
      if (typeof payload.time !== 'string' || typeof payload.ticks !== 'number') return null;
      return { type, time: payload.time, ticks: payload.ticks };
    case 'pulse':
      if (typeof payload.timeTicks !== 'number' || typeof payload.node !== 'string') return null;
      return { type, timeTicks: payload.timeTicks, node: payload.node };
    case 'output':
      return { type, payload: readTimekeepingOutput(payload) };
    case 'panelControl':
      return MODES.includes(payload.mode) ? { type, mode: payload.mode } : null;
    default:
      return null;
  }
}
