import { Profiler } from 'react';
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSocket } from '../test/fakes.js';
import ScoreboardPage from './ScoreboardPage.jsx';

const text = (type, payload) => JSON.stringify({ type, payload });

describe('ScoreboardPage', () => {
  let Socket;
  let commits;
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2026-05-01T10:00:00Z'), toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    Socket = installSocket();
    commits = 0;
    render(<Profiler id="scoreboard" onRender={() => { commits += 1; }}><ScoreboardPage /></Profiler>);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const socket = () => Socket.instances[0];
  const send = (type, payload) => act(() => socket().serverSends(text(type, payload)));
  const shownAs = (id) => screen.getByTestId(id).textContent;

  it('opens one socket to the hub on the page\'s own host', () => {
    expect(Socket.instances.map((s) => s.url)).toEqual([`ws://${window.location.hostname}:21000/`]);
    expect(shownAs('scoreboard-status')).toBe('WS disconnected • Mode: timekeeping');
    act(() => socket().serverOpens());
    expect(shownAs('scoreboard-status')).toBe('WS connected • Mode: timekeeping');
  });

  it('draws nothing for running times that leave its texts unchanged, nor for what it cannot read', () => {
    act(() => socket().serverOpens());
    send('output', { running: false, time: 3 });
    const debug = vi.spyOn(console, 'debug');
    const before = commits;
    for (let ms = 0; ms < 500; ms += 10) send('runningTime', { time: `12:00:00.${String(ms).padStart(3, '0')}`, ticks: ms });
    send('panelControl', { mode: 'timekeeping' });
    send('pulse', { timeTicks: 1, node: 'A' });
    act(() => socket().serverSends('not json'));
    for (let i = 0; i < 10; i += 1) act(() => vi.advanceTimersByTime(100));
    expect(commits).toBe(before + 1);
    expect(debug).not.toHaveBeenCalled();
  });

  it('draws names of any type as their text, and a start number that is no text or number not at all', () => {
    send('output', { startNo: [7], rider: { first: 'Anna' }, horse: true, rank: 2 });
    expect(['scoreboard-startno', 'scoreboard-rider', 'scoreboard-horse', 'scoreboard-rank'].map(shownAs))
      .toEqual(['', '{"first":"Anna"}', 'true', 'Rank: 2']);
  });

  it('redraws the running clock every 100 ms and stops with a stopped output', () => {
    act(() => socket().serverOpens());
    send('output', { running: true, time: '12.3' });
    const before = commits;
    for (let i = 0; i < 10; i += 1) act(() => vi.advanceTimersByTime(100));
    expect(shownAs('scoreboard-time')).toBe('13.3');
    expect(commits).toBe(before + 10);
    send('output', { time: 61.456 });
    expect(shownAs('scoreboard-time')).toBe('61.46');
    const stopped = commits;
    act(() => vi.advanceTimersByTime(1000));
    expect(commits).toBe(stopped);
  });

  it('stops its clock and freezes when the socket closes', () => {
    act(() => socket().serverOpens());
    send('output', { countDown: true, countDownValue: 30 });
    act(() => vi.advanceTimersByTime(500));
    act(() => socket().serverFails());
    act(() => vi.advanceTimersByTime(2000));
    expect(shownAs('scoreboard-time')).toBe('29.5');
    expect(shownAs('scoreboard-status')).toBe('WS disconnected • Mode: timekeeping');
    expect(Socket.instances).toHaveLength(1);
  });
});
