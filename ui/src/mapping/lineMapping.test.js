import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_LINE_MAPPING, cleanMapping, saveMapping } from './lineMapping.js';

describe('saveMapping', () => {
  it.each([
    ['trims both texts and keeps the order', [{ source: ' c3 ', mapped: 'a ' }, { source: '1', mapped: 'B' }],
      [{ source: 'c3', mapped: 'a' }, { source: '1', mapped: 'B' }]],
    ['drops an entry with a blank mapped or source', [{ source: '1', mapped: '  ' }, { source: '', mapped: 'A' }, { source: '2', mapped: '2' }],
      [{ source: '2', mapped: '2' }]],
    ['keeps the case', [{ source: 'start', mapped: 'a' }], [{ source: 'start', mapped: 'a' }]],
    ['an empty list', [], []],
    ['the default', DEFAULT_LINE_MAPPING, DEFAULT_LINE_MAPPING],
  ])('%s: stores, sets and sends the same rows', async (_, list, rows) => {
    const setMapping = vi.fn();
    const call = vi.fn(async () => null);
    await saveMapping(list, setMapping, call);
    expect(cleanMapping(list)).toEqual(rows);
    expect(localStorage.getItem('lineMapping')).toBe(JSON.stringify(rows));
    expect(setMapping).toHaveBeenCalledWith(rows);
    expect(call).toHaveBeenCalledWith('set_mapping', { entries: rows });
  });

  it('stores "[]" for an empty list', async () => {
    await saveMapping([], () => {}, async () => null);
    expect(localStorage.getItem('lineMapping')).toBe('[]');
  });

  it('logs a refused send and keeps what it saved', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const setMapping = vi.fn();
    await saveMapping([{ source: '9', mapped: '1' }], setMapping, async () => { throw 'no back end'; });
    expect(debug).toHaveBeenCalledWith('set_mapping failed (save):', 'no back end');
    expect(localStorage.getItem('lineMapping')).toBe('[{"source":"9","mapped":"1"}]');
    expect(setMapping).toHaveBeenCalledWith([{ source: '9', mapped: '1' }]);
  });
});
