import { Profiler } from 'react';
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSocket } from '../test/fakes.js';
import TimekeepingBoard from './TimekeepingBoard.jsx';

const text = (type, payload) => JSON.stringify({ type, payload });

describe('TimekeepingBoard', () => {
  let Socket;
  let commits;
  let view;
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2026-05-01T10:00:00Z'), toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    Socket = installSocket();
    commits = 0;
    view = render(<Profiler id="board" onRender={() => { commits += 1; }}><TimekeepingBoard url="ws://board.test:21000" /></Profiler>);
    act(() => Socket.instances[0].serverOpens());
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const send = (type, payload) => act(() => Socket.instances[0].serverSends(text(type, payload)));
  const columns = () => ['board-time', 'board-pen', 'board-rank'].map((id) => screen.getByTestId(id).textContent);

  it('connects to the address it is given and shows its start values', () => {
    expect(Socket.instances.map((s) => s.url)).toEqual(['ws://board.test:21000']);
    expect(columns()).toEqual(['0.00', '0', '']);
    expect(screen.getAllByRole('img').map((i) => [i.getAttribute('src'), i.alt])).toEqual([['equipe.png', 'logo'], ['brenmoor.png', 'logo']]);
  });

  it('drops running times without a redraw, and what it cannot read without a trace', () => {
    const debug = vi.spyOn(console, 'debug');
    const before = commits;
    for (let i = 0; i < 100; i += 1) send('runningTime', { time: '12:00:00.000', ticks: i });
    send('panelControl', { mode: 'blank' });
    act(() => Socket.instances[0].serverSends('not json'));
    expect(commits).toBe(before);
    expect(debug).not.toHaveBeenCalled();
  });

  it('counts a countdown upwards and keeps counting after the socket closes', () => {
    send('output', { countDown: true, countDownValue: 45, totalFaults: 4 });
    expect(columns()).toEqual(['45', '4', '']);
    act(() => vi.advanceTimersByTime(300));
    expect(columns()[0]).toBe('45.3');
    act(() => Socket.instances[0].serverFails());
    act(() => vi.advanceTimersByTime(200));
    expect(columns()[0]).toBe('45.5');
  });

  it('stops its timer and closes its socket when it unmounts', () => {
    send('output', { running: true, time: 1 });
    const socket = Socket.instances[0];
    view.unmount();
    expect(socket.readyState).toBe(Socket.CLOSED);
    expect(vi.getTimerCount()).toBe(0);
  });
});
