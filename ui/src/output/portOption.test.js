import { describe, expect, it } from 'vitest';
import { canConnect, listPanelPorts, parsePortLabel, readBaud } from './portOption.js';

describe('parsePortLabel', () => {
  it.each([
    ['COM3', { label: 'COM3', path: 'COM3', busy: false }],
    ['COM3 [BUSY] · FT232R USB UART', { label: 'COM3 [BUSY] · FT232R USB UART', path: 'COM3', busy: true }],
    ['/dev/ttyUSB0 · USB', { label: '/dev/ttyUSB0 · USB', path: '/dev/ttyUSB0', busy: false }],
    ['/dev/ttyS0 [busy]', { label: '/dev/ttyS0 [busy]', path: '/dev/ttyS0', busy: true }],
    ['odd\tname [Busy]', { label: 'odd\tname [Busy]', path: 'odd\tname', busy: true }],
    [' leading', { label: ' leading', path: '', busy: false }],
    ['', { label: '', path: '', busy: false }],
  ])('%j', (label, option) => {
    expect(parsePortLabel(label)).toEqual(option);
  });

  it('lists in order through list_serial_ports, and fails with it', async () => {
    const call = async (cmd) => (cmd === 'list_serial_ports' ? ['B [BUSY]', 'A'] : null);
    expect((await listPanelPorts(call)).map((p) => p.path)).toEqual(['B', 'A']);
    await expect(listPanelPorts(async () => { throw 'x'; })).rejects.toBe('x');
  });
});

describe('the baud field and Connect', () => {
  it.each([['', 9600], ['19200', 19200], ['4800.7', 4800], ['0', 0], ['-', NaN]])('%j reads %s', (text, baud) => {
    expect(readBaud(text)).toBe(baud);
  });

  const ports = [parsePortLabel('COM3 [BUSY]'), parsePortLabel('COM4')];
  it.each([
    ['', 9600, false], ['COM3', 9600, false], ['COM4', 9600, true], ['COM4', 0, false], ['COM4', NaN, false],
    ['COM9', 9600, true],
  ])('port %j at %s: %s', (port, baud, ok) => {
    expect(canConnect(ports, port, baud)).toBe(ok);
  });
});
