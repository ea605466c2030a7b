// The three pages that follow the competition software's outputs, fed the same hub
// texts: a value of a type its field does not take counts as absent on every page, and
// a value of a type it takes is shown as before.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import i18n from '../i18n/index.js';
import { installBridge, installSocket } from '../test/fakes.js';
import ScoreboardPage from '../scoreboard/ScoreboardPage.jsx';
import TimekeepingBoard from '../timekeeping/TimekeepingBoard.jsx';
import MainPage from './MainPage.jsx';

const text = (type, payload) => JSON.stringify({ type, payload });

// What the three pages show after the first output, before the one under test.
const FIRST = { startNo: 12, rider: 'Anna', horse: 'Bolt', rank: 2, faults: 4, time: 61.5 };
const SHOWN_FIRST = {
  scoreboard: { startNo: '12', rank: 'Rank: 2', time: '61.50', penalty: '4', badge: false },
  board: { startNo: 'On course 12', rank: '2', time: '61.50', pen: '4' },
  card: { start: 'Start No: 12 ', rank: 'Rank: 2', time: '61.50', faults: '4', fence: null, eliminated: false },
};

function shown() {
  const get = (id) => screen.queryByTestId(id)?.textContent ?? null;
  return {
    scoreboard: {
      startNo: get('scoreboard-startno'),
      rank: get('scoreboard-rank').replace('EL/RET', ''),
      time: get('scoreboard-time'),
      penalty: get('scoreboard-penalty'),
      badge: get('scoreboard-rank').includes('EL/RET'),
    },
    board: { startNo: get('board-startno'), rank: get('board-rank'), time: get('board-time'), pen: get('board-pen') },
    card: {
      start: get('rider-start'),
      rank: get('rider-rank'),
      time: get('rider-time'),
      faults: get('rider-faults'),
      fence: get('rider-fence'),
      eliminated: screen.queryByText('Eliminated') !== null,
    },
  };
}

/** The first output's view with the given changes, page by page. */
const changed = ({ scoreboard = {}, board = {}, card = {} } = {}) => ({
  scoreboard: { ...SHOWN_FIRST.scoreboard, ...scoreboard },
  board: { ...SHOWN_FIRST.board, ...board },
  card: { ...SHOWN_FIRST.card, ...card },
});

let Socket;
beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-05-01T10:00:00Z'), toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
  await i18n.changeLanguage('en');
  Socket = installSocket();
  installBridge({ list_serial_ports: [] });
  render(
    <>
      <ScoreboardPage />
      <TimekeepingBoard />
      <MainPage />
    </>,
  );
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
  expect(Socket.instances).toHaveLength(3);
  for (const socket of Socket.instances) act(() => socket.serverOpens());
});
afterEach(() => {
  vi.useRealTimers();
});

const publish = (payload) => {
  for (const socket of Socket.instances) act(() => socket.serverSends(text('output', payload)));
};

describe('an output field of a type it does not take', () => {
  it('shows the first output alike on the three pages', () => {
    publish(FIRST);
    expect(shown()).toEqual(SHOWN_FIRST);
  });

  // Each second output also carries the first one's time and faults, so that only the
  // field under test can change what is shown.
  it.each([
    ['fenceFaults', [999], changed()],
    ['fenceFaults', { code: 999 }, changed()],
    ['fenceFaults', true, changed()],
    ['rank', [3], changed()],
    ['rank', { n: 3 }, changed()],
    ['rank', true, changed()],
    ['startNo', { a: 1 }, changed()],
    ['startNo', [7], changed()],
    ['startNo', false, changed()],
    ['totalFaults', { n: 8 }, changed()],
    ['totalFaults', [8], changed()],
    ['totalFaults', true, changed()],
    ['faults', '8', changed({ scoreboard: { penalty: '0' }, board: { pen: '0' }, card: { faults: '0' } })],
    ['faults', [8], changed({ scoreboard: { penalty: '0' }, board: { pen: '0' }, card: { faults: '0' } })],
    ['faults', true, changed({ scoreboard: { penalty: '0' }, board: { pen: '0' }, card: { faults: '0' } })],
    ['time', true, changed({ scoreboard: { time: '0.00' }, board: { time: '0.00' }, card: { time: '0.00' } })],
    ['time', [12.3], changed({ scoreboard: { time: '0.00' }, board: { time: '0.00' }, card: { time: '0.00' } })],
    ['time', { s: 12.3 }, changed({ scoreboard: { time: '0.00' }, board: { time: '0.00' }, card: { time: '0.00' } })],
  ])('%s %j counts as absent', (field, value, expected) => {
    publish(FIRST);
    const { time, faults } = FIRST;
    publish({ time, faults, [field]: value });
    expect(shown()).toEqual(expected);
  });

  it.each([[[30]], [{ s: 30 }], [true]])('starts a countdown whose value is %j as one without a value', (value) => {
    publish(FIRST);
    publish({ countDown: true, countDownValue: value });
    act(() => vi.advanceTimersByTime(100));
    expect(['scoreboard-time', 'board-time', 'rider-time', 'rider-countdown'].map((id) => screen.getByTestId(id).textContent))
      .toEqual(['44.9', '0.0', '—', '0.0']);
  });
});

describe('an output field of a type it takes', () => {
  it.each([
    ['fenceFaults', 999, changed({
      scoreboard: { time: '0.00', penalty: 'ELI', badge: true },
      board: { time: '0.00', pen: 'ELI' },
      card: { fence: 'Fence fault: ELI', eliminated: true },
    })],
    ['fenceFaults', '999', changed({
      scoreboard: { time: '0.00', penalty: 'ELI', badge: true },
      board: { time: '0.00', pen: 'ELI' },
      card: { fence: 'Fence fault: ELI', eliminated: true },
    })],
    ['fenceFaults', '4', changed({ card: { fence: 'Fence fault: 4' } })],
    ['rank', 3, changed({ scoreboard: { rank: 'Rank: 3' }, board: { rank: '3' }, card: { rank: 'Rank: 3' } })],
    ['rank', '999', changed({ scoreboard: { rank: 'Rank: 999' }, board: { rank: '999' }, card: { rank: 'Rank: 999' } })],
    ['startNo', '12A', changed({ scoreboard: { startNo: '12A' }, board: { startNo: 'On course 12A' }, card: { start: 'Start No: 12A ' } })],
    ['totalFaults', 8, changed({ scoreboard: { penalty: '8 (4)' }, board: { pen: '8' } })],
    ['totalFaults', '8 + 1', changed({ scoreboard: { penalty: '8 + 1 (4)' }, board: { pen: '8 + 1' } })],
    ['time', '12.3', changed({ scoreboard: { time: '12.30' }, board: { time: '12.30' }, card: { time: '12.30' } })],
  ])('%s %j is read', (field, value, expected) => {
    publish(FIRST);
    const { time, faults } = FIRST;
    publish({ time, faults, [field]: value });
    expect(shown()).toEqual(expected);
  });

  it('shows names and the id of any type, as before', () => {
    publish({ ...FIRST, rider: { first: 'Anna' }, horse: 7, id: [31] });
    expect(screen.getByTestId('scoreboard-rider').textContent).toBe('{"first":"Anna"}');
    expect(screen.getByTestId('board-horse').textContent).toBe('7');
    expect(screen.getByTestId('rider-name').textContent).toBe('{"first":"Anna"}');
    expect(screen.getByTestId('rider-start').textContent).toBe('Start No: 12 ([31])');
  });
});
