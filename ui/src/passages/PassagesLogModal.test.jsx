import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import i18n from '../i18n/index.js';
import { installBridge, installSocket } from '../test/fakes.js';
import MainPage from '../pages/MainPage.jsx';

const settle = () => act(async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
});

const pulse = (timeTicks, node, rider = null, horse = null) =>
  ({ type: 'PulseRow', payload: { timeTicks, time: `T${timeTicks}`, node, rider, horse, competitionId: null } });

beforeEach(async () => {
  // happy-dom lays nothing out: give the scrolling table and its rows their heights,
  // so that the rows in sight are drawn.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function height() {
    return this.classList.contains('passage-scroll') ? 360 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function height() {
    return this.tagName === 'TR' ? 75 : 0;
  });
  vi.useFakeTimers();
  await i18n.changeLanguage('en');
  installSocket();
});
afterEach(() => vi.useRealTimers());

/** The main page with a back end whose log is `log.entries`; get_event_log can be refused. */
async function mount(log) {
  const bridge = installBridge({
    list_serial_ports: [],
    get_event_log: () => {
      if (log.refuse) throw 'refused';
      return log.entries;
    },
    clear_event_log: () => {
      if (log.refuseClear) throw 'cannot truncate';
      log.entries = [];
      return null;
    },
  });
  render(<MainPage />);
  await settle();
  return { bridge, logCalls: () => bridge.commands().filter((c) => c === 'get_event_log').length };
}

const openLog = async () => {
  fireEvent.click(screen.getByRole('button', { name: 'Log' }));
  await settle();
  return screen.queryByRole('dialog', { name: 'Passages log' });
};
const rowTexts = (dialog) => within(within(dialog).getByTestId('passage-rows')).getAllByRole('row').map((r) => r.textContent);
const delta = () => screen.queryByTestId('calc-delta')?.textContent ?? null;

describe('passage log dialog', () => {
  it('lists pulses by time, polls every 500 ms, copies times into the calculator', async () => {
    const log = { entries: [pulse(1755696389679, 'A', 'Anna', 'Bolt'), { type: 'Activation', payload: { timeTicks: 1, kind: 'A' } }, pulse(1755696381678, '1')] };
    const { logCalls } = await mount(log);
    const dialog = await openLog();
    expect(logCalls()).toBe(2);
    expect(rowTexts(dialog)).toEqual([
      'T1755696381678Equipe Node:  1——→ Départ→ Arrivée',
      'T1755696389679Equipe Node:  AAnnaBolt→ Départ→ Arrivée',
    ]);
    log.entries = [...log.entries, pulse(1755696390000, '2')];
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(logCalls()).toBe(3);
    expect(rowTexts(dialog)).toHaveLength(3);

    const [first, second] = within(dialog).getAllByRole('row').slice(1);
    fireEvent.click(within(first).getByRole('button', { name: '→ Départ' }));
    fireEvent.click(within(second).getByRole('button', { name: '→ Arrivée' }));
    expect(screen.getByLabelText('Start (timeTicks ms)').value).toBe('1755696381678');
    expect(screen.getByLabelText('Finish (timeTicks ms)').value).toBe('1755696389679');
    fireEvent.click(screen.getByRole('button', { name: 'Calculate' }));
    expect(delta()).toBe('Δ = 8.00 s');
    fireEvent.click(screen.getByRole('button', { name: 'Swap' }));
    expect(delta()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Calculate' }));
    expect(delta()).toBe('Δ = -8.00 s');

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(logCalls()).toBe(3);
    await openLog();
    expect(delta()).toBe('Δ = -8.00 s');
    expect(screen.getByLabelText('Start (timeTicks ms)').value).toBe('1755696389679');
  });

  it('clear empties the list and the calculator at once, even when the back end refuses', async () => {
    const log = { entries: [pulse(5, 'A')], refuseClear: true };
    const { bridge } = await mount(log);
    const dialog = await openLog();
    fireEvent.change(screen.getByLabelText('Start (timeTicks ms)'), { target: { value: '12' } });
    fireEvent.click(screen.getByRole('button', { name: 'Calculate' }));
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    fireEvent.click(within(dialog).getByRole('button', { name: 'Clear' }));
    expect(rowTexts(dialog)).toEqual(['No entries']);
    expect(screen.getByLabelText('Start (timeTicks ms)').value).toBe('');
    expect(delta()).toBeNull();
    await settle();
    expect(bridge.commands()).toContain('clear_event_log');
    expect(debug).toHaveBeenCalledWith('clear_event_log error:', 'cannot truncate');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(rowTexts(dialog)).toHaveLength(1);
    expect(rowTexts(dialog)[0]).toMatch(/^T5/);
  });

  it('stays closed when the first call is refused; a refused poll keeps the list', async () => {
    const log = { entries: [pulse(5, 'A')], refuse: true };
    await mount(log);
    expect(await openLog()).toBeNull();
    log.refuse = false;
    const dialog = await openLog();
    expect(rowTexts(dialog)).toHaveLength(1);
    log.refuse = true;
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(debug).toHaveBeenCalledWith('get_event_log error:', 'refused');
    expect(rowTexts(dialog)).toHaveLength(1);
  });

  it('draws the rows in sight of a long log, and the others as it scrolls', async () => {
    const entries = Array.from({ length: 1000 }, (_, i) => pulse(1000 + i, 'A'));
    await mount({ entries: entries.reverse() });
    const dialog = await openLog();
    const table = within(dialog).getByRole('table');
    expect(table.getAttribute('aria-rowcount')).toBe('1001');
    const drawn = () => rowTexts(dialog).filter((r) => r !== '');
    expect(drawn().length).toBeLessThan(30);
    expect(drawn()[0]).toMatch(/^T1000/);
    const scroller = table.parentElement;
    scroller.scrollTop = 75 * 500;
    fireEvent.scroll(scroller);
    await settle();
    expect(drawn().length).toBeLessThan(40);
    expect(drawn().some((r) => r.startsWith('T1500'))).toBe(true);
  });

  it('shows an empty table without the "No entries" row for a log of activations only', async () => {
    const dialog = await (async () => {
      await mount({ entries: [{ type: 'Activation', payload: { timeTicks: 1, kind: 'A' } }] });
      return openLog();
    })();
    expect(within(dialog).getByTestId('passage-rows').children).toHaveLength(0);
  });

  it('types into the calculator and removes the badge on each keystroke', async () => {
    await mount({ entries: [] });
    await openLog();
    fireEvent.change(screen.getByLabelText('Finish (timeTicks ms)'), { target: { value: 'abc' } });
    fireEvent.click(screen.getByRole('button', { name: 'Calculate' }));
    expect(delta()).toBe('Δ = NaN s');
    fireEvent.change(screen.getByLabelText('Finish (timeTicks ms)'), { target: { value: '' } });
    expect(delta()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Calculate' }));
    expect(delta()).toBe('Δ = 0.00 s');
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(delta()).toBeNull();
  });
});
