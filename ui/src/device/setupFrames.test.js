import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hex, recordingWriter } from '../test/bytes.js';

// Every page load starts its own sequence counter: each test gets a fresh module.
let frames;
beforeEach(async () => {
  vi.resetModules();
  frames = await import('./setupFrames.js');
});
afterEach(() => {
  vi.useRealTimers();
});

const at = (...localDate) => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(...localDate));
};

describe('check pair and stuffing', () => {
  it.each([
    [[], 0, 0],
    [[0x03, 0x10, 0x10, 0x00], 0x23, 0x5c],
    [[0xff, 0x01], 0x00, 0xff],
  ])('lrcPair(%j)', (bytes, lrc1, lrc2) => {
    expect(frames.lrcPair(bytes)).toEqual({ lrc1, lrc2 });
  });

  it('doubles every DLE and nothing else', () => {
    expect(frames.stuffDle([0x10, 0x03, 0x10, 0x10])).toEqual([0x10, 0x10, 0x03, 0x10, 0x10, 0x10, 0x10]);
  });
});

describe('node parameter requests', () => {
  it.each([
    [0, 0, '10 02 00 02 03 10 10 00 10 03 5C 23'],
    [5, 5, '10 02 05 02 03 10 10 05 10 03 61 28'],
    [2, 9, '10 02 02 02 03 10 10 05 10 03 61 28'],
    [0, -3, '10 02 00 02 03 10 10 00 10 03 5C 23'],
    [1, 2.7, '10 02 01 02 03 10 10 02 10 03 5E 25'],
  ])('nodeParamRequest(%d, %d)', (seq, index, expected) => {
    expect(hex(frames.nodeParamRequest(seq, index))).toBe(expected);
  });
});

describe('set-up sequences', () => {
  it('FDS binary with read-back writes the documented frames, clock included', async () => {
    at(2026, 0, 1, 12, 34, 56);
    const w = recordingWriter();
    await frames.setupFdsBinary(w, frames.tickCode('1s'), { wired: [1, 2], radio: [3, 4, 5, 6, 7, 8], readBack: true });
    expect(w.frames).toEqual([
      '10 02 01 00 02 3C 00 01 10 03 C3 40',
      '10 02 02 00 02 3D 02 10 03 8C 43',
      '10 02 03 00 02 29 01 02 00 00 00 00 00 00 10 03 BF 31',
      '10 02 04 00 02 2B 03 04 05 06 07 08 00 00 10 03 6B 52',
      '10 02 05 00 03 29 10 03 43 31',
      '10 02 06 00 03 2B 10 03 49 34',
      '10 02 07 00 0A 00 F0 B0 00 00 00 00 AB 23 00 00 02 10 03 00 81',
    ]);
  });

  it('FDS binary without options uses the default maps and reads nothing back', async () => {
    const w = recordingWriter();
    await frames.setupFdsBinary(w, 0);
    expect(w.frames.map((f) => f.split(' ').slice(4, 14).join(' '))).toEqual([
      '02 3C 00 01 10 03 C3 40',
      '02 3D 00 10 03 8A 41',
      '02 29 03 04 05 06 07 08 00 00',
      '02 2B 03 04 05 06 07 08 00 00',
      expect.stringMatching(/^0A 00/),
    ]);
  });

  it.each([
    ['setupAlge', '10 02 01 00 02 3C 00 03 10 03 C5 42'],
    ['setupThcom08', '10 02 01 00 02 3C 00 02 10 03 C4 41'],
  ])('%s sets its protocol, the 0.1 s tick and the clock', async (name, first) => {
    const w = recordingWriter();
    await frames[name](w);
    expect(w.frames).toHaveLength(3);
    expect(w.frames[0]).toBe(first);
    expect(w.frames[1]).toBe('10 02 02 00 02 3D 01 10 03 8B 42');
    expect(w.frames[2]).toMatch(/^10 02 03 00 0A /);
  });

  it('the sixteenth command frame carries the sequence byte 0x10 unstuffed', async () => {
    const w = recordingWriter();
    for (let i = 0; i < 15; i += 1) await frames.setTick(w, 2);
    await frames.readParam(w, frames.WIRED_MAP);
    expect(w.frames[15]).toBe('10 02 10 00 03 29 10 03 6F 3C');
  });

  it('the sequence wraps from 255 to 0', async () => {
    const w = recordingWriter();
    for (let i = 0; i < 256; i += 1) await frames.setTick(w, 2);
    expect(w.frames[254].slice(0, 8)).toBe('10 02 FF');
    expect(w.frames[255].slice(0, 8)).toBe('10 02 00');
  });

  it('a refused write ends the sequence; earlier frames stay written', async () => {
    const w = recordingWriter({ failFrom: 3 });
    await expect(frames.setupFdsBinary(w, 2)).rejects.toBe('serial port not open');
    expect(w.frames).toHaveLength(2);
  });
});

describe('tickCode', () => {
  it.each([['off', 0], ['0.1s', 1], ['1s', 2], ['1min', 3], ['', 2], [undefined, 2]])('%j gives %d', (v, code) => {
    expect(frames.tickCode(v)).toBe(code);
  });
});

describe('clock frame', () => {
  const withZone = async (zone, fn) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      await fn();
    } finally {
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
  };

  it('counts days from a winter-time midnight, one less in the first summer hour', async () => {
    await withZone('Europe/Brussels', async () => {
      const day = (date) => {
        const p = frames.synchroParams(date);
        return p[7] + p[8] * 256;
      };
      const justAfterMidnight = new Date(2026, 6, 1, 0, 30, 0);
      const morning = new Date(2026, 6, 1, 9, 0, 0);
      expect(day(morning) - day(justAfterMidnight)).toBe(1);
      expect(day(new Date(2026, 0, 1, 0, 30, 0))).toBe(9131);
      expect(frames.synchroParams(justAfterMidnight).slice(1, 5)).toEqual([0x08, 0x07, 0, 0]);
    });
  });
});
