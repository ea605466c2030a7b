import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import i18n from '../i18n/index.js';
import { installBridge } from '../test/fakes.js';
import OutputPanel from './OutputPanel.jsx';
import { MledFrameBuilder } from './mledFrameBuilder.js';
import { makePanelState } from './panelState.js';

const PORTS = ['/dev/ttyS0 [BUSY]', '/dev/ttyUSB0 · FT232R USB UART', 'COM7 [busy] · USB', 'COM8'];
const RIDER = {
  startNo: 12, rider: 'Anna', horse: 'Quick', time: '61.23', rank: 3, faults: 4, totalFaults: 4,
  timeAdded: null, countDown: false, countDownValue: null, running: false,
};
const RUNNING_TIME = { time: '14:03:27.512', ticks: 0 };
const STX = '\x02';
const mled = (line, text) => `${STX}${line} ${text}\n`;
const ALL_LINES = [mled(1, '61.23'), mled(2, '4'), mled(3, '12'), mled(4, ''), mled(6, 'Anna'), mled(7, '3'), mled(8, ''), mled(9, '')].join('');

const settle = async () => {
  await act(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });
};

/** A bridge whose panel_write_frames answers are decided by `writes` (default: success). */
function bridge(answers = {}) {
  return installBridge({ list_serial_ports: PORTS, ...answers });
}
const writes = (b) => b.calls.filter((c) => c.cmd === 'panel_write_frames').map((c) => c.args);

function renderPanel(props = {}) {
  const all = { output: RIDER, runningTime: RUNNING_TIME, onScoreboardControl: vi.fn(), ...props };
  const view = render(<OutputPanel {...all} />);
  return {
    ...view,
    props: all,
    update: (next) => { Object.assign(all, next); view.rerender(<OutputPanel {...all} />); },
  };
}

const select = (label, value) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const connectButton = () => screen.queryByRole('button', { name: 'Connect' });

async function connectMled(port = '/dev/ttyUSB0') {
  await settle();
  select('COM port', port);
  fireEvent.click(connectButton());
  await settle();
}

beforeEach(async () => {
  await i18n.changeLanguage('en');
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the port select', () => {
  it('lists the ports by label with their path as value, busy ones disabled', async () => {
    bridge();
    renderPanel();
    await settle();
    const options = Array.from(screen.getByLabelText('COM port').options, (o) => [o.value, o.textContent, o.disabled]);
    expect(options).toEqual([
      ['', '—', false],
      ['/dev/ttyS0', '/dev/ttyS0 [BUSY]', true],
      ['/dev/ttyUSB0', '/dev/ttyUSB0 · FT232R USB UART', false],
      ['COM7', 'COM7 [busy] · USB', true],
      ['COM8', 'COM8', false],
    ]);
  });

  it.each([
    ['no port', '', '9600', false],
    ['a busy port', 'COM7', '9600', false],
    ['a free port', 'COM8', '9600', true],
    ['a free port, baud 0', 'COM8', '0', false],
    ['a free port, baud cleared (9600)', 'COM8', '', true],
  ].map(([what, ...rest]) => [what, rest[2], ...rest]))('Connect with %s: enabled %s', async (_, __, port, baud, enabled) => {
    bridge();
    renderPanel();
    await settle();
    select('COM port', port);
    fireEvent.change(screen.getByLabelText('Baud'), { target: { value: baud } });
    expect(connectButton().disabled).toBe(!enabled);
  });

  it('refresh clears a selection that is gone, and a failed listing empties the list but keeps it', async () => {
    let labels = PORTS;
    let fail = false;
    bridge({ list_serial_ports: () => { if (fail) throw 'no ports'; return labels; } });
    renderPanel();
    await settle();
    select('COM port', 'COM8');
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(screen.getByLabelText('COM port').options).toHaveLength(1);
    fail = false;
    labels = ['COM8 · USB'];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(screen.getByLabelText('COM port').value).toBe('COM8');
    labels = ['COM9'];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(screen.getByLabelText('COM port').value).toBe('');
  });
});

describe('"FDS MLED" output', () => {
  it('sends every line on Connect, then only changed lines after each render, at 9600 baud for a cleared field', async () => {
    const b = bridge();
    const view = renderPanel();
    await settle();
    fireEvent.change(screen.getByLabelText('Baud'), { target: { value: '' } });
    await connectMled();
    expect(writes(b)).toEqual([{ portName: '/dev/ttyUSB0', baud: 9600, data: ALL_LINES }]);
    view.update({ runningTime: { time: '14:03:27.522', ticks: 10 } });
    await settle();
    expect(writes(b)).toHaveLength(1);
    view.update({ output: { ...RIDER, time: '61.3', rider: 'Zoë' } });
    await settle();
    expect(writes(b)[1]).toEqual({ portName: '/dev/ttyUSB0', baud: 9600, data: mled(1, '61.3') + mled(6, 'Zoë') });
    select('Mode', 'blank');
    await settle();
    expect(writes(b)[2].data).toBe([1, 2, 3, 5, 6, 7].map((l) => mled(l, '')).join(''));
  });

  it('a failed batch is sent again by the next build', async () => {
    let refuse = true;
    const b = bridge({ panel_write_frames: () => { if (refuse) throw 'Device or resource busy'; return null; } });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const view = renderPanel();
    await connectMled();
    expect(debug).toHaveBeenCalledWith('panelSendFrames error:', 'Device or resource busy');
    refuse = false;
    view.update({ output: { ...RIDER, time: '61.4' } });
    await settle();
    expect(writes(b).map((w) => w.data)).toEqual([ALL_LINES, ALL_LINES.replace('61.23', '61.4')]);
    view.update({ output: { ...RIDER, time: '61.5' } });
    await settle();
    expect(writes(b)[2].data).toBe(mled(1, '61.5'));
  });

  it('keeps one batch in flight and merges the builds meanwhile into one, the newest text of each line winning', async () => {
    const answers = [];
    const b = bridge({ panel_write_frames: () => new Promise((resolve) => { answers.push(resolve); }) });
    const view = renderPanel();
    await connectMled();
    for (const time of ['61.3', '61.4', '61.5']) {
      view.update({ output: { ...RIDER, time, rank: time === '61.4' ? 1 : 3 } });
      await settle();
    }
    expect(writes(b)).toHaveLength(1);
    answers[0](null);
    await settle();
    expect(writes(b).map((w) => w.data)).toEqual([ALL_LINES, mled(1, '61.5') + mled(7, '3')]);
    answers[1](null);
    await settle();
    expect(writes(b)).toHaveLength(2);
  });

  it('Disconnect sends nothing more; changing port or baud while connected sends to the new one', async () => {
    const b = bridge();
    const view = renderPanel();
    await connectMled();
    select('COM port', 'COM8');
    fireEvent.change(screen.getByLabelText('Baud'), { target: { value: '19200' } });
    view.update({ output: { ...RIDER, time: '1.0' } });
    await settle();
    expect(writes(b).at(-1)).toEqual({ portName: 'COM8', baud: 19200, data: mled(1, '1.0') });
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    view.update({ output: { ...RIDER, time: '2.0' } });
    await settle();
    expect(writes(b)).toHaveLength(2);
  });

  it('stops when the form goes away', async () => {
    const b = bridge();
    const view = renderPanel();
    await connectMled();
    view.unmount();
    await settle();
    expect(writes(b)).toHaveLength(1);
  });
});

describe('"TAG Modulo" output', () => {
  it('builds on every render and every 500 ms, with the chosen brightness', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const b = bridge();
    renderPanel({ output: { ...RIDER, startNo: null, rider: '' } });
    await settle();
    select('Type', 'TAG Modulo');
    select('Brightness', '2');
    expect(Array.from(screen.getByLabelText('Brightness').options, (o) => o.textContent)).toEqual(['Low', 'Medium', 'Full']);
    await connectMled('COM8');
    expect(writes(b).map((w) => w.data)).toEqual([`${STX}12${' '.repeat(20)}\n${STX}22${'4 61.23'.padEnd(30)}\n`]);
    // Builds 2 to 10 send nothing; the 11th is line 1's next turn.
    for (let i = 0; i < 9; i += 1) await act(async () => { vi.advanceTimersByTime(500); });
    await settle();
    expect(writes(b)).toHaveLength(1);
    await act(async () => { vi.advanceTimersByTime(500); });
    await settle();
    expect(writes(b)[1].data).toBe(`${STX}12${' '.repeat(20)}\n`);
    select('Brightness', '1');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    const sent = writes(b).length;
    await act(async () => { vi.advanceTimersByTime(10_000); });
    await settle();
    expect(writes(b)).toHaveLength(sent);
  });
});

describe('the build rate', () => {
  // Modulo's line 1 moves at every 10th build, so it shows whether each render built.
  it.each([
    ['a new running time', (render) => ({ runningTime: { time: `14:03:27.${String(render).padStart(3, '0')}`, ticks: render } })],
    // The same output object and running time: what a render for a lit reflector line hands over.
    ['nothing new (a pulse)', () => ({})],
  ])('builds after every render of the main page, one that brings %s included', async (_, props) => {
    const b = bridge();
    const view = renderPanel({ output: { ...RIDER, startNo: 1, rider: 'Abcdefghijklmnopqrstuvwxyz' } });
    await settle();
    select('Type', 'TAG Modulo');
    await connectMled('COM8');
    const line1 = () => writes(b).map((w) => w.data.split('\n').find((f) => f.startsWith('\x0213'))).filter(Boolean);
    expect(line1()).toEqual(['\x0213' + '1 Abcdefghijklmnopqr']);
    for (let render = 1; render <= 20; render += 1) {
      view.update(props(render));
      await settle();
    }
    expect(line1()).toEqual(['\x0213' + '1 Abcdefghijklmnopqr', '\x0213' + ' Abcdefghijklmnopqrs', '\x0213' + 'Abcdefghijklmnopqrst']);
  });
});

describe('the browser types', () => {
  function fakeFetch(okAfter = 0) {
    let calls = 0;
    return vi.fn(async () => {
      calls += 1;
      if (calls <= okAfter) throw new TypeError('Failed to fetch');
      return { ok: true };
    });
  }

  it('Window: serve_start, the health route, the browser, then panelControl with the mode; a mode change sends another', async () => {
    const b = bridge({ serve_start: 8080 });
    const fetchMock = fakeFetch(2);
    vi.stubGlobal('fetch', fetchMock);
    const view = renderPanel();
    select('Type', 'Window');
    expect(screen.queryByLabelText('COM port')).toBeNull();
    select('Mode', 'daytime');
    expect(view.props.onScoreboardControl).toHaveBeenLastCalledWith({ mode: 'daytime' });
    fireEvent.click(screen.getByRole('button', { name: 'Open in browser' }));
    await vi.waitFor(() => expect(b.commands()).toContain('open_in_browser'));
    await settle();
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(fetchMock).toHaveBeenLastCalledWith('http://127.0.0.1:8080/api/health', { cache: 'no-store' });
    expect(b.calls.find((c) => c.cmd === 'open_in_browser').args).toEqual({ url: 'http://127.0.0.1:8080/#/scoreboard' });
    expect(view.props.onScoreboardControl).toHaveBeenLastCalledWith({ mode: 'daytime' });
    expect(view.props.onScoreboardControl).toHaveBeenCalledTimes(2);
  });

  it('"LED Scoreboard" opens the timekeeping board and has no mode', async () => {
    const b = bridge({ serve_start: 41234 });
    vi.stubGlobal('fetch', fakeFetch());
    const view = renderPanel();
    select('Type', 'LED Scoreboard');
    expect(screen.queryByLabelText('Mode')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open in browser' }));
    await vi.waitFor(() => expect(b.commands()).toContain('open_in_browser'));
    expect(b.calls.find((c) => c.cmd === 'open_in_browser').args).toEqual({ url: 'http://127.0.0.1:41234/timekeeping.html' });
    expect(view.props.onScoreboardControl).not.toHaveBeenCalled();
  });

  it.each(['fr', 'nl', 'en'])('Window opens the scoreboard in language %s', async (lang) => {
    await i18n.changeLanguage(lang);
    const b = bridge({ serve_start: 8080 });
    vi.stubGlobal('fetch', fakeFetch());
    renderPanel();
    select('Type', 'Window');
    fireEvent.click(screen.getByTestId('panel-open'));
    await vi.waitFor(() => expect(b.commands()).toContain('open_in_browser'));
    expect(b.calls.at(-1).args.url).toBe('http://127.0.0.1:8080/#/scoreboard');
  });

  it('a server that never answers its health route: ten tries, nothing opened, no panelControl', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const b = bridge({ serve_start: 8080 });
    const fetchMock = vi.fn(async () => ({ ok: false }));
    vi.stubGlobal('fetch', fetchMock);
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const view = renderPanel();
    select('Type', 'Window');
    fireEvent.click(screen.getByTestId('panel-open'));
    for (let i = 0; i < 12; i += 1) {
      await settle();
      await act(async () => { vi.advanceTimersByTime(80); });
    }
    await settle();
    expect(fetchMock).toHaveBeenCalledTimes(10);
    expect(debug).toHaveBeenCalledWith('ensurePanelServer error:', expect.any(Error));
    expect(b.commands()).not.toContain('open_in_browser');
    expect(view.props.onScoreboardControl).not.toHaveBeenCalled();
  });
});

describe('the help line', () => {
  it.each(['en', 'fr', 'nl'])('"FDS MLED" in %s names the lines its frames fill, with the words the Modulo help uses', async (lang) => {
    const tr = i18n.getFixedT(lang);
    const help = tr('connexionOutput.infoMled');
    const named = Object.fromEntries([...help.matchAll(/(\d) = ([^,.]+)/g)].map(([, line, what]) => [Number(line), what.trim()]));
    const full = makePanelState('timekeeping', { ...RIDER, timeAdded: 2 }, null);
    const filled = new MledFrameBuilder().buildFrames(full).filter((f) => f.length > 4).map((f) => Number(f[1]));
    expect(Object.keys(named).map(Number)).toEqual(filled);
    // Line 2 carries the faults and line 6 the rider, as line 2 and line 1 of a Modulo panel.
    const modulo = tr('connexionOutput.infoModulo').toLowerCase();
    expect(modulo).toContain(named[2].toLowerCase());
    expect(modulo).toContain(named[6].toLowerCase());
  });

  it.each([
    ['FDS MLED', 'Line: 1 = Time/Countdown'],
    ['TAG Modulo', 'Line: 1 = Scroll'],
    ['Window', 'Opens a reflector for judges'],
    ['LED Scoreboard', 'Opens panel for LED display.'],
  ])('%s', async (type, text) => {
    bridge();
    renderPanel();
    select('Type', type);
    expect(screen.getByTestId('panel-info').textContent).toContain(text);
  });
});
