import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseHubMessage } from './hubMessage.js';
import { readTimekeepingOutput } from './timekeepingOutput.js';
import { chooseClockZone, formatTicks } from './clockZone.js';

const text = (type, payload) => JSON.stringify({ type, payload });

describe('parseHubMessage', () => {
  it.each([
    [text('runningTime', { time: '14:03:07.250', ticks: 1765720987250, extra: 1 }),
      { type: 'runningTime', time: '14:03:07.250', ticks: 1765720987250 }],
    [text('pulse', { timeTicks: 5, node: 'A', resends: '1', batteryLevel: '5', RSSI: '95' }),
      { type: 'pulse', timeTicks: 5, node: 'A' }],
    [text('output', { rider: 'R', horse: 'H' }), { type: 'output', payload: { rider: 'R', horse: 'H' } }],
    [text('output', [1, 2]), { type: 'output', payload: [1, 2] }],
    [text('panelControl', { mode: 'timekeeping' }), { type: 'panelControl', mode: 'timekeeping' }],
    [text('panelControl', { mode: 'daytime' }), { type: 'panelControl', mode: 'daytime' }],
    [text('panelControl', { mode: 'blank', extra: 1 }), { type: 'panelControl', mode: 'blank' }],
  ])('accepts %s', (input, expected) => {
    expect(parseHubMessage(input)).toEqual(expected);
  });

  it.each([
    text('serial', { len: 1, ascii: 'a', hex: '61' }),
    text('cmd', { cmd: 'trigger', node: 1 }),
    text('runningTime', { time: 5, ticks: 1 }),
    text('runningTime', { time: '00:00:00.000', ticks: '1' }),
    text('runningTime', ['12:00:00.000', 1]),
    JSON.stringify({ type: 'runningTime' }),
    text('pulse', { timeTicks: '5', node: 'A' }),
    text('pulse', { timeTicks: 5, node: 3 }),
    text('panelControl', { mode: 'Daytime' }),
    text('panelControl', { mode: 'off' }),
    JSON.stringify({ type: 'panelControl' }),
    text('output', null),
    text('output', 'rider'),
    JSON.stringify({ type: 'output' }),
    JSON.stringify({ payload: {} }),
    JSON.stringify({ type: 7, payload: {} }),
    JSON.stringify([{ type: 'output', payload: {} }]),
    'null',
    '42',
  ])('drops %s as readable', (input) => {
    const onUnreadable = vi.fn();
    expect(parseHubMessage(input, onUnreadable)).toBeNull();
    expect(onUnreadable).not.toHaveBeenCalled();
  });

  it.each([
    ['a text that is not JSON', '{"type":'],
    ['a value that is no text', { type: 'output', payload: {} }],
  ])('drops %s as unreadable', (_, input) => {
    const onUnreadable = vi.fn();
    expect(parseHubMessage(input, onUnreadable)).toBeNull();
    expect(parseHubMessage(input)).toBeNull();
    expect(onUnreadable).toHaveBeenCalledWith(expect.any(SyntaxError));
  });
});

describe('the fields of an output', () => {
  const payloadOf = (payload) => parseHubMessage(text('output', payload)).payload;

  it.each([
    ['startNo', [12, '12A', null], [[12], { n: 12 }, true]],
    ['rank', [3, '999', null], [[3], { n: 3 }, false]],
    ['time', [12.3, '12.3', 'abc', '', null], [[12.3], { s: 12.3 }, true]],
    ['countDownValue', [45, '45s', null], [[45], { s: 45 }, true]],
    ['faults', [4, 0, null], ['4', [4], { n: 4 }, true]],
    ['totalFaults', [8, '8', null], [[8], { n: 8 }, false]],
    ['fenceFaults', [999, '999', null], [[999], { code: 999 }, true]],
  ])('%s keeps %j and counts %j as absent', (field, kept, absent) => {
    for (const value of kept) expect(payloadOf({ rider: 'R', [field]: value }), JSON.stringify(value)).toEqual({ rider: 'R', [field]: value });
    for (const value of absent) expect(payloadOf({ rider: 'R', [field]: value }), JSON.stringify(value)).toEqual({ rider: 'R' });
  });

  it.each(['rider', 'horse', 'id', 'running', 'countDown', 'timeAdded', 'round', 'competitionId'])(
    '%s takes a value of any type',
    (field) => {
      for (const value of [{ n: 1 }, [1], true, 'x', 1, null]) {
        expect(payloadOf({ [field]: value })).toEqual({ [field]: value });
      }
    },
  );

  it('hands on the payload itself when every field has a type it takes', () => {
    const payload = { rider: 'R', time: 1 };
    const message = parseHubMessage(text('output', payload));
    expect(readTimekeepingOutput(message.payload)).toBe(message.payload);
  });
});

describe('clock zone', () => {
  let savedZone;
  const zone = (tz) => { process.env.TZ = tz; };
  beforeEach(() => { savedZone = process.env.TZ; });
  afterEach(() => {
    if (savedZone === undefined) delete process.env.TZ;
    else process.env.TZ = savedZone;
  });

  // The back end sends local wall-clock digits as if they were UTC.
  it.each([
    ['Europe/Brussels', Date.UTC(2026, 0, 1, 12, 34, 56), '12:34:56.000', true],
    ['Europe/Brussels', Date.UTC(2026, 0, 1, 12, 34, 56), '13:34:56.000', false],
    ['Europe/Brussels', Date.UTC(2026, 0, 1, 23, 59, 59), '23:59:59.000', true],
    ['Europe/Brussels', Date.UTC(2026, 0, 1, 23, 59, 59), '00:59:59.000', false],
    ['America/New_York', Date.UTC(2026, 0, 2, 2, 0, 0), '02:00:00.000', true],
    ['America/New_York', Date.UTC(2026, 0, 2, 2, 0, 0), '21:00:00.000', false],
    ['UTC', Date.UTC(2026, 0, 2, 2, 0, 0), '02:00:00.000', false],
  ])('in %s, ticks %d with %s: UTC %s', (tz, ticks, time, utc) => {
    zone(tz);
    expect(chooseClockZone(time, ticks)).toBe(utc);
  });

  it.each(['1:34:56.789', 'ab:00:00.000', '', '-1:00'])('gives no choice for %j', (time) => {
    expect(chooseClockZone(time, 0)).toBeNull();
  });

  it('formats an instant from its UTC or its local fields', () => {
    zone('Europe/Brussels');
    const ms = Date.UTC(2026, 0, 1, 9, 5, 3, 7);
    expect(formatTicks(ms, true)).toBe('09:05:03.007');
    expect(formatTicks(ms, false)).toBe('10:05:03.007');
    expect(formatTicks(Date.UTC(2026, 0, 1, 23, 59, 59, 999), false)).toBe('00:59:59.999');
  });
});
