import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import i18n from '../i18n/index.js';
import { installBridge, installSocket } from '../test/fakes.js';

// The output form comes later; catch what the page hands it.
const outputProps = vi.hoisted(() => ({ current: null }));
const renders = vi.hoisted(() => ({}));
vi.mock('../output/OutputPanel.jsx', () => ({
  default: (props) => {
    outputProps.current = props;
    renders.output = (renders.output ?? 0) + 1;
    return null;
  },
}));
// Each card and dialog counts its renders; the device card stays the real one.
vi.mock('../device/DeviceCard.jsx', async (importOriginal) => {
  const { default: DeviceCard } = await importOriginal();
  return {
    default: (props) => {
      renders.device = (renders.device ?? 0) + 1;
      return DeviceCard(props);
    },
  };
});
for (const [path, name] of [['../rider/CurrentRiderCard.jsx', 'rider'], ['../reflector/LineReflector.jsx', 'reflector'],
  ['../passages/PassagesLogModal.jsx', 'log'], ['../mapping/LineMappingModal.jsx', 'mapping']]) {
  vi.doMock(path, () => ({
    default: () => {
      renders[name] = (renders[name] ?? 0) + 1;
      return null;
    },
  }));
}

const { default: MainPage } = await import('./MainPage.jsx');

const settle = () => act(async () => {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
});

let Socket;
beforeEach(async () => {
  await i18n.changeLanguage('en');
  Socket = installSocket();
  outputProps.current = null;
});
afterEach(() => vi.restoreAllMocks());

async function mount(answers = {}) {
  const bridge = installBridge({ list_serial_ports: ['COM1', 'COM3 [BUSY] · USB'], ...answers });
  const view = render(<MainPage />);
  await settle();
  return { bridge, view, socket: Socket.instances[0] };
}

const card = (title) => screen.getByRole('heading', { name: title }).closest('section');
const badge = (id) => screen.getByTestId(id);
const isGreen = (id) => badge(id).classList.contains('text-bg-success');

describe('mount', () => {
  it('starts serve_start, set_mapping and the port listing at once, then opens the hub socket', async () => {
    const order = [];
    const pending = () => new Promise(() => {});
    const bridge = installBridge({ serve_start: pending, set_mapping: pending, list_serial_ports: pending });
    const { postMessage } = window.webkit.messageHandlers.valdrin;
    postMessage.mockImplementation(async ({ cmd, args }) => {
      order.push(cmd);
      bridge.calls.push({ cmd, args });
      return new Promise(() => {});
    });
    const RealSocket = Socket;
    vi.stubGlobal('WebSocket', class extends RealSocket {
      constructor(url) { super(url); order.push(`socket ${url}`); }
    });
    render(<MainPage />);
    expect(order).toEqual(['serve_start', 'set_mapping', 'list_serial_ports', 'socket ws://localhost:21000/']);
    expect(bridge.calls[1].args).toEqual({ entries: [
      { source: '1', mapped: 'A' }, { source: '2', mapped: 'A' }, { source: '3', mapped: '1' },
      { source: '4', mapped: '2' }, { source: '5', mapped: '3' },
    ] });
  });

  it('sends the stored mapping as stored, and replaces an unreadable one by the default', async () => {
    localStorage.setItem('lineMapping', JSON.stringify([{ source: ' c3', mapped: 'a ' }]));
    let { bridge } = await mount();
    expect(bridge.calls.find((c) => c.cmd === 'set_mapping').args.entries).toEqual([{ source: ' c3', mapped: 'a ' }]);

    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    localStorage.setItem('lineMapping', '{oops');
    ({ bridge } = await mount());
    expect(bridge.calls.find((c) => c.cmd === 'set_mapping').args.entries).toHaveLength(5);
    expect(localStorage.getItem('lineMapping')).toBeNull();
    expect(debug).toHaveBeenCalledWith('Invalid lineMapping in localStorage:', expect.anything());
  });

  it('lists the ports under their bare names after the empty choice', async () => {
    await mount();
    const options = within(screen.getByLabelText('Port')).getAllByRole('option');
    expect(options.map((o) => [o.value, o.textContent])).toEqual([
      ['', '— Select —'], ['COM1', 'COM1'], ['COM3', 'COM3'],
    ]);
  });

  it('blocks zoom gestures and keys, and only those; unmount removes the block', async () => {
    const { view } = await mount();
    const fire = (event) => { window.dispatchEvent(event); return event.defaultPrevented; };
    const key = (init) => new KeyboardEvent('keydown', { cancelable: true, ...init });
    // happy-dom's WheelEvent ignores modifier keys in its init.
    const wheel = ({ ctrlKey = false }) => {
      const event = new WheelEvent('wheel', { cancelable: true });
      Object.defineProperty(event, 'ctrlKey', { value: ctrlKey });
      return event;
    };
    expect(fire(key({ key: '+', ctrlKey: true }))).toBe(true);
    expect(fire(key({ key: '0', metaKey: true }))).toBe(true);
    expect(fire(key({ key: '=', ctrlKey: true }))).toBe(true);
    expect(fire(key({ key: 'c', ctrlKey: true }))).toBe(false);
    expect(fire(key({ key: '+' }))).toBe(false);
    expect(fire(wheel({ ctrlKey: true }))).toBe(true);
    expect(fire(wheel({}))).toBe(false);
    view.unmount();
    expect(fire(key({ key: '+', ctrlKey: true }))).toBe(false);
  });
});

describe('hub socket', () => {
  it('drives the WS badge and the running-time badge, and clears them when it closes', async () => {
    const { socket } = await mount();
    expect(isGreen('ws-badge')).toBe(false);
    expect(badge('rt-badge').textContent).toBe('—');
    act(() => socket.serverOpens());
    expect(isGreen('ws-badge')).toBe(true);
    act(() => socket.serverSends(JSON.stringify({ type: 'runningTime', payload: { time: '14:03:07.250', ticks: 1 } })));
    expect(badge('rt-badge').textContent).toBe('14:03:07.250');
    act(() => socket.serverSends(JSON.stringify({ type: 'runningTime', payload: { time: 'x', ticks: 2 } })));
    expect(badge('rt-badge').textContent).toBe('x');
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    act(() => socket.serverFails());
    expect(debug).toHaveBeenCalledWith('WS onerror:', expect.anything());
    expect(isGreen('ws-badge')).toBe(false);
    expect(badge('rt-badge').textContent).toBe('—');
    expect(Socket.instances).toHaveLength(1);
  });

  it('sends panelControl only while open, and ignores it when it comes back', async () => {
    const { socket } = await mount();
    act(() => outputProps.current.onScoreboardControl({ mode: 'blank' }));
    expect(socket.sent).toEqual([]);
    act(() => socket.serverOpens());
    act(() => outputProps.current.onScoreboardControl({ mode: 'daytime' }));
    expect(socket.sent).toEqual(['{"type":"panelControl","payload":{"mode":"daytime"}}']);
    act(() => socket.serverSends(socket.sent[0]));
    expect(badge('rt-badge').textContent).toBe('—');
  });

  it('drops a text that is not JSON with a console line', async () => {
    const { socket } = await mount();
    act(() => socket.serverOpens());
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    act(() => socket.serverSends('{"type":'));
    expect(debug).toHaveBeenCalledWith('WS JSON parse error:', expect.any(SyntaxError));
    expect(badge('rt-badge').textContent).toBe('—');
  });

  it('hands the output form the last running time', async () => {
    const { socket } = await mount();
    act(() => socket.serverOpens());
    act(() => socket.serverSends(JSON.stringify({ type: 'runningTime', payload: { time: '01:02:03.004', ticks: 7 } })));
    expect(outputProps.current.runningTime).toEqual({ time: '01:02:03.004', ticks: 7 });
  });

  it('closes the socket when the page goes away', async () => {
    const { socket, view } = await mount();
    act(() => socket.serverOpens());
    view.unmount();
    expect(socket.readyState).toBe(Socket.CLOSED);
  });
});

describe('render on each running time', () => {
  const runningTime = (i) => JSON.stringify({
    type: 'runningTime', payload: { time: `14:03:07.${i}00`, ticks: Date.UTC(2026, 0, 1, 14, 3, 7, i * 100) },
  });

  it('renders the page once per running time, merging none, and leaves the cards and dialogs alone', async () => {
    const { socket } = await mount();
    act(() => socket.serverOpens());
    // The first one may change the clock zone.
    act(() => socket.serverSends(runningTime(0)));
    const before = { ...renders, page: window.valdrinRenderCounts.main };
    act(() => {
      for (let i = 1; i <= 5; i += 1) socket.serverSends(runningTime(i));
    });
    expect(badge('rt-badge').textContent).toBe('14:03:07.500');
    expect(window.valdrinRenderCounts.main - before.page).toBe(5);
    expect(renders.output - before.output).toBe(5);
    for (const part of ['device', 'rider', 'reflector', 'log', 'mapping']) {
      expect([part, renders[part]]).toEqual([part, before[part]]);
    }
  });
});

describe('device card', () => {
  const select = (name) => fireEvent.change(screen.getByLabelText('Port'), { target: { value: name } });

  it('connects, sends the set-up, then disconnects', async () => {
    const { bridge } = await mount();
    expect(screen.getByRole('button', { name: 'Connect' }).disabled).toBe(true);
    select('COM3');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    expect(bridge.calls.find((c) => c.cmd === 'start_connector').args).toEqual({ port: 'COM3' });
    expect(bridge.commands().filter((c) => c === 'serial_write_bytes')).toHaveLength(13);
    expect(isGreen('serial-badge')).toBe(true);
    expect(screen.getByLabelText('Port').disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Refresh ports list' }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Apply now' }).disabled).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await settle();
    expect(isGreen('serial-badge')).toBe(false);
    expect(screen.getByRole('button', { name: 'Apply now' }).disabled).toBe(true);
    expect(screen.getByLabelText('Port').value).toBe('COM3');
  });

  it('shows "—" on the running-time badge after Disconnect, also when a running time sent before comes late', async () => {
    const { socket } = await mount();
    act(() => socket.serverOpens());
    const runningTime = (time) => act(() => socket.serverSends(
      JSON.stringify({ type: 'runningTime', payload: { time, ticks: Date.UTC(2026, 0, 1, 14) } })));
    select('COM3');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    runningTime('14:00:00.010');
    expect(badge('rt-badge').textContent).toBe('14:00:00.010');
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await settle();
    expect(badge('rt-badge').textContent).toBe('—');
    expect(outputProps.current.runningTime).toBeNull();
    runningTime('14:00:00.020');
    expect(badge('rt-badge').textContent).toBe('—');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    runningTime('14:00:05.000');
    expect(badge('rt-badge').textContent).toBe('14:00:05.000');
  });

  it('stays disconnected when the connector is refused', async () => {
    const { bridge } = await mount({ start_connector: () => { throw 'Aucun port série sélectionné'; } });
    select('COM1');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    expect(isGreen('serial-badge')).toBe(false);
    expect(bridge.commands()).not.toContain('serial_write_bytes');
  });

  it('turns the stored DTR choice off when the port refuses DTR', async () => {
    localStorage.setItem('dtrOnConnect', '1');
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    await mount({ serial_set_signal: () => { throw 'DTR not supported'; } });
    expect(screen.getByRole('switch', { name: 'DTR on connect' }).checked).toBe(true);
    select('COM1');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    expect(screen.getByRole('switch', { name: 'DTR on connect' }).checked).toBe(false);
    expect(localStorage.getItem('dtrOnConnect')).toBe('0');
  });

  it('uses the protocol chosen in the form, kept while the form is hidden', async () => {
    const { bridge } = await mount();
    fireEvent.change(screen.getByLabelText('Protocol'), { target: { value: 'usb_alge' } });
    const device = within(card('Nalvo Connection'));
    fireEvent.click(device.getByRole('button', { name: 'Hide' }));
    expect(screen.queryByLabelText('Protocol')).toBeNull();
    expect(localStorage.getItem('showProtocolPanel')).toBe('0');
    fireEvent.click(device.getByRole('button', { name: 'Configure' }));
    expect(screen.getByLabelText('Protocol').value).toBe('usb_alge');
    expect(localStorage.getItem('showProtocolPanel')).toBe('1');
    select('COM1');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    const writes = bridge.calls.filter((c) => c.cmd === 'serial_write_bytes');
    expect(writes).toHaveLength(3);
    // The page's sequence counter has moved on in earlier tests: skip the sequence byte.
    expect(writes[0].args.data.slice(3, 8)).toEqual([0x00, 0x02, 0x3c, 0x00, 0x03]);
  });

  it('a page loaded again shows the connector that still runs, stops it and connects again', async () => {
    const cases = [
      { what: 'a listed port', port: 'COM3', options: ['', 'COM1', 'COM3'] },
      { what: 'a port the listing misses', port: '/tmp/valdrin-pty/dev', options: ['', 'COM1', 'COM3', '/tmp/valdrin-pty/dev'] },
    ];
    for (const { what, port, options } of cases) {
      let running = true;
      const { bridge, view } = await mount({
        connector_status: () => ({ running, port: running ? port : null }),
        stop_connector: () => { running = false; return null; },
        start_connector: () => { running = true; return null; },
      });
      expect(isGreen('serial-badge'), what).toBe(true);
      expect(screen.getByLabelText('Port').value, what).toBe(port);
      expect(screen.getByLabelText('Port').disabled, what).toBe(true);
      expect([...screen.getByLabelText('Port').options].map((o) => o.value), what).toEqual(options);
      expect(screen.getByRole('button', { name: 'Apply now' }).disabled, what).toBe(false);

      fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
      await settle();
      expect(bridge.commands(), what).toContain('stop_connector');
      expect(isGreen('serial-badge'), what).toBe(false);

      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
      await settle();
      expect(bridge.calls.find((c) => c.cmd === 'start_connector').args, what).toEqual({ port });
      expect(isGreen('serial-badge'), what).toBe(true);
      view.unmount();
    }
  });

  it('a page loaded again while no connector runs, or that cannot ask, starts disconnected', async () => {
    for (const status of [{ running: false, port: null }, () => { throw 'unknown command'; }]) {
      const { view } = await mount({ connector_status: status });
      expect(isGreen('serial-badge')).toBe(false);
      expect(screen.getByLabelText('Port').value).toBe('');
      view.unmount();
    }
  });

  it('drops the selection after a refresh that no longer lists the port', async () => {
    let labels = ['COM1', 'COM3 [BUSY] · USB'];
    await mount({ list_serial_ports: () => labels });
    select('COM3');
    labels = ['COM3 · USB'];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh ports list' }));
    await settle();
    expect(screen.getByLabelText('Port').value).toBe('COM3');
    labels = ['COM1'];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh ports list' }));
    await settle();
    expect(screen.getByLabelText('Port').value).toBe('');
  });
});

describe('stored page settings', () => {
  it.each([
    [{}, true, true, false],
    [{ showProtocolPanel: '0', showExternalPanel: '0', dtrOnConnect: '1' }, false, false, true],
    [{ showProtocolPanel: 'x', showExternalPanel: '', dtrOnConnect: 'true' }, true, true, false],
  ])('%j', async (stored, protocolShown, outputShown, dtr) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    await mount();
    expect(screen.queryByLabelText('Protocol') !== null).toBe(protocolShown);
    expect(outputProps.current !== null).toBe(outputShown);
    if (protocolShown) expect(screen.getByRole('switch', { name: 'DTR on connect' }).checked).toBe(dtr);
  });

  it('stores each toggle as "1" or "0"', async () => {
    await mount();
    fireEvent.click(screen.getByRole('switch', { name: 'DTR on connect' }));
    expect(localStorage.getItem('dtrOnConnect')).toBe('1');
    fireEvent.click(screen.getByRole('switch', { name: 'DTR on connect' }));
    expect(localStorage.getItem('dtrOnConnect')).toBe('0');
    const outputToggle = within(card('COM output / Pannels')).getByRole('button', { name: 'Hide' });
    expect(outputToggle.title).toBe('Show/Hide protocol Panel');
    fireEvent.click(outputToggle);
    expect(localStorage.getItem('showExternalPanel')).toBe('0');
    expect(outputToggle.textContent).toBe('Configure');
  });
});

describe('language', () => {
  it('switches every text at once and stores the choice', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Français' }));
    expect(screen.getByRole('button', { name: 'Connecter' })).toBeTruthy();
    expect(screen.getByText('Connection Nalvo')).toBeTruthy();
    expect(screen.getByText('Mode protocole Nalvo')).toBeTruthy();
    expect(screen.getByLabelText('Port').options[0].textContent).toBe('— Selectionner —');
    expect(localStorage.getItem('lang')).toBe('fr');
  });
});
