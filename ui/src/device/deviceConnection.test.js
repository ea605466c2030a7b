import { beforeEach, describe, expect, it, vi } from 'vitest';
import { hex } from '../test/bytes.js';

let conn;
beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  conn = await import('./deviceConnection.js');
});

/**
 * A command stand-in: records calls as [cmd, args] and answers from `answers`
 * (a value, or a function of the args; a thrown text is a refusal).
 */
function commands(answers = {}) {
  const calls = [];
  const call = async (cmd, args = {}) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    return typeof answer === 'function' ? answer(args) : answer ?? null;
  };
  return { calls, call };
}

const refuse = (text) => () => { throw text; };
const fds = (tick) => ({ protocol: 'usb_fds_binary', baudrate: 9600, time_tick_out: tick, apply_on_connect: true });

async function connect(port, { answers, settings = fds('1s'), dtr } = {}) {
  if (dtr !== undefined) localStorage.setItem('dtrOnConnect', dtr);
  const cmds = commands(answers);
  const events = [];
  const result = await conn.connectDevice(port, {
    call: cmds.call,
    writer: conn.createDeviceWriter(cmds.call),
    currentSettings: () => settings,
    onConnected: () => events.push('connected'),
    onDtrRefused: () => events.push('dtr refused'),
  });
  const written = cmds.calls.filter(([c]) => c === 'serial_write_bytes').map(([, a]) => hex(a.data));
  return { result, events, calls: cmds.calls.map(([c]) => c), args: cmds.calls, written };
}

describe('connectDevice', () => {
  it('FDS binary at 0.1 s: start, set-up with read-back, then six node reads', async () => {
    const { result, events, args, written } = await connect('COM3 [BUSY] · FT232R', { settings: fds('0.1s') });
    expect(result).toBe(true);
    expect(events).toEqual(['connected']);
    expect(args[0]).toEqual(['start_connector', { port: 'COM3' }]);
    expect(written).toHaveLength(13);
    expect(written.slice(0, 6)).toEqual([
      '10 02 01 00 02 3C 00 01 10 03 C3 40',
      '10 02 02 00 02 3D 01 10 03 8B 42',
      '10 02 03 00 02 29 01 02 00 00 00 00 00 00 10 03 BF 31',
      '10 02 04 00 02 2B 03 04 05 06 07 08 00 00 10 03 6B 52',
      '10 02 05 00 03 29 10 03 43 31',
      '10 02 06 00 03 2B 10 03 49 34',
    ]);
    expect(written[6]).toMatch(/^10 02 07 00 0A /);
    expect(written.slice(7)).toEqual([0, 1, 2, 3, 4, 5].map((k) =>
      hex([0x10, 0x02, k, 0x02, 0x03, 0x10, 0x10, k, 0x10, 0x03, 0x5c + k, 0x23 + k])));
  });

  it.each([
    ['usb_alge', '10 02 01 00 02 3C 00 03 10 03 C5 42'],
    ['usb_thcom08', '10 02 01 00 02 3C 00 02 10 03 C4 41'],
  ])('%s sends its three-frame set-up', async (protocol, first) => {
    const { written } = await connect('COM1', { settings: { ...fds('1min'), protocol } });
    expect(written).toHaveLength(3);
    expect(written[0]).toBe(first);
  });

  it('an unknown protocol connects without set-up', async () => {
    const { calls } = await connect('COM1', { settings: { ...fds('1s'), protocol: 'usb_other' } });
    expect(calls).toEqual(['start_connector']);
  });

  it('with the DTR switch off nothing touches DTR', async () => {
    const { calls } = await connect('COM1', { dtr: '0' });
    expect(calls).not.toContain('serial_set_signal');
  });

  it('with the DTR switch on DTR is raised right after the start', async () => {
    const { args } = await connect('COM1', { dtr: '1' });
    expect(args[1]).toEqual(['serial_set_signal', { dtr: true }]);
  });

  it('a refused DTR turns the switch off and the set-up still goes out', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { events, written } = await connect('COM1', {
      dtr: '1', answers: { serial_set_signal: refuse('Inappropriate ioctl for device') },
    });
    expect(events).toEqual(['connected', 'dtr refused']);
    expect(debug).toHaveBeenCalledWith('DTR unsupported:', 'Inappropriate ioctl for device');
    expect(written).toHaveLength(13);
  });

  it('a refused start stops the flow and stays unconnected', async () => {
    const { result, events, calls } = await connect('COM1', {
      dtr: '1', answers: { start_connector: refuse('Connector déjà en cours d\'exécution') },
    });
    expect(result).toBe(false);
    expect(events).toEqual([]);
    expect(calls).toEqual(['start_connector']);
  });

  it('a refused frame ends the set-up silently and keeps the link', async () => {
    let n = 0;
    const { result, events, written, calls } = await connect('COM1', {
      answers: { serial_write_bytes: () => { n += 1; if (n === 3) throw 'serial port not open'; return null; } },
    });
    expect(result).toBe(true);
    expect(events).toEqual(['connected']);
    expect(calls.filter((c) => c === 'serial_write_bytes')).toHaveLength(3);
    expect(written).toHaveLength(3);
  });

  it('does nothing without a selected port', async () => {
    const { result, calls } = await connect('');
    expect(result).toBe(false);
    expect(calls).toEqual([]);
  });

  it('reads the settings as they are after the connector started', async () => {
    const cmds = commands();
    let settings = fds('1s');
    await conn.connectDevice('COM1', {
      call: async (cmd, args) => {
        if (cmd === 'start_connector') settings = { ...settings, protocol: 'usb_alge' };
        return cmds.call(cmd, args);
      },
      writer: conn.createDeviceWriter(cmds.call),
      currentSettings: () => settings,
      onConnected() {},
      onDtrRefused() {},
    });
    expect(hex(cmds.calls[1][1].data)).toBe('10 02 01 00 02 3C 00 03 10 03 C5 42');
  });
});

describe('refreshPorts', () => {
  async function refresh(labels, selected) {
    let state = { labels: null, selected };
    await conn.refreshPorts({
      call: commands({ list_serial_ports: labels }).call,
      setPortLabels: (l) => { state.labels = l; },
      setSelectedPort: (f) => { state.selected = f(state.selected); },
    });
    return state;
  }

  it('keeps the selection while a label still names it, busy or not', async () => {
    const state = await refresh(['COM1', 'COM3 [BUSY] · USB'], 'COM3');
    expect(state).toEqual({ labels: ['COM1', 'COM3 [BUSY] · USB'], selected: 'COM3' });
  });

  it('falls back to no selection when the port is gone', async () => {
    expect((await refresh(['COM1'], 'COM3')).selected).toBe('');
  });

  it('changes nothing when the listing fails', async () => {
    expect(await refresh(refuse('boom'), 'COM3')).toEqual({ labels: null, selected: 'COM3' });
  });
});

describe('disconnectDevice', () => {
  it.each([[null, true], [refuse('not running'), false]])('stop_connector answer %#', async (answer, done) => {
    const events = [];
    const result = await conn.disconnectDevice({
      call: commands({ stop_connector: answer }).call,
      onDisconnected: () => events.push('disconnected'),
    });
    expect(result).toBe(done);
    expect(events).toEqual(done ? ['disconnected'] : []);
  });
});

describe('DeviceWriter', () => {
  it('sends the bytes as a list of numbers and fails when the command fails', async () => {
    const cmds = commands({ serial_write_bytes: refuse('serial port not open') });
    const writer = conn.createDeviceWriter(cmds.call);
    await expect(writer.write(Uint8Array.from([16, 2, 255]))).rejects.toBe('serial port not open');
    expect(cmds.calls).toEqual([['serial_write_bytes', { data: [16, 2, 255] }]]);
  });
});
