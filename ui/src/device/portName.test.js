import { describe, expect, it } from 'vitest';
import { portName } from './portName.js';

describe('portName', () => {
  it.each([
    ['COM3', 'COM3'],
    ['COM3 [BUSY] · FT232R USB UART', 'COM3'],
    ['COM12 · USB', 'COM12'],
    ['com7', 'COM7'],
    ['USB Serial Port (COM5)', 'COM5'],
    ['\\\\.\\COM10', 'COM10'],
    ['Communications Port COM4', 'COM4'],
    ['TELECOM9 x', 'TELECOM9'],
    ['/dev/ttyUSB0 · FT232R USB UART', 'ttyUSB0'],
    ['/dev/ttyS0', 'ttyS0'],
    ['/dev/ttyUSB0 [BUSY] · Telecom1 Adapter', 'ttyUSB0'],
    ['/dev/ttyACM0 · USB COM2 bridge', 'ttyACM0'],
    ['/dev/cu.usbserial-1410 [BUSY]', 'cu.usbserial-1410'],
    ['ttyACM0 · USB', 'ttyACM0'],
    ['/tmp/valdrin/dev', '/tmp/valdrin/dev'],
    ['mytty0 · USB', 'mytty0'],
    ['Serial\tport', 'Serial'],
    ['', ''],
  ])('%j gives %j', (label, name) => {
    expect(portName(label)).toBe(name);
  });
});
