// The stored line mapping. The back end keeps the mapping in memory only, so the page
// owns the stored copy and sends it at every start.
import { invoke } from '../invoke.js';
import { storage, LINE_MAPPING } from '../storage.js';

export const DEFAULT_LINE_MAPPING = Object.freeze([
  { source: '1', mapped: 'A' },
  { source: '2', mapped: 'A' },
  { source: '3', mapped: '1' },
  { source: '4', mapped: '2' },
  { source: '5', mapped: '3' },
]);

const isEntry = (e) =>
  typeof e === 'object' && e !== null && typeof e.source === 'string' && typeof e.mapped === 'string';

/**
 * The stored list, or the default when nothing is stored. A value that is not a list of
 * {source, mapped} texts (the page writes no other) is treated like unreadable JSON:
 * logged, removed, replaced by the default.
 */
export function loadStoredMapping() {
  const raw = storage.get(LINE_MAPPING);
  if (!raw) return DEFAULT_LINE_MAPPING.map((e) => ({ ...e }));
  try {
    const list = JSON.parse(raw);
    if (!Array.isArray(list) || !list.every(isEntry)) throw new TypeError('not a list of mapping entries');
    return list.map(({ source, mapped }) => ({ source, mapped }));
  } catch (error) {
    console.debug('Invalid lineMapping in localStorage:', error);
    storage.remove(LINE_MAPPING);
    return DEFAULT_LINE_MAPPING.map((e) => ({ ...e }));
  }
}

/** Sends the list as loaded (the back end trims and upper-cases). */
export function sendInitialMapping(entries, call = invoke) {
  return call('set_mapping', { entries }).catch((error) => {
    console.debug('set_mapping failed (initial):', error);
  });
}

/** The list as saved: both texts trimmed, entries with either one blank dropped. */
export function cleanMapping(list) {
  return list
    .map((e) => ({ source: String(e.source ?? '').trim(), mapped: String(e.mapped ?? '').trim() }))
    .filter((e) => e.source !== '' && e.mapped !== '');
}

/**
 * Stores the cleaned list, makes it the working list and sends it. A refused send is
 * only logged: storage and the working list stay saved.
 */
export function saveMapping(list, setMapping, call = invoke) {
  const rows = cleanMapping(list);
  storage.set(LINE_MAPPING, JSON.stringify(rows));
  setMapping(rows);
  return call('set_mapping', { entries: rows }).catch((error) => {
    console.debug('set_mapping failed (save):', error);
  });
}
