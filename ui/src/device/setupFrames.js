// Set-up frames for the Nalvo: FDS binary command frames written through a
// DeviceWriter ({ write(bytes) -> Promise }). Pure byte building plus awaited writes;
// nothing here knows how the bytes reach the port.

const DLE = 0x10;
const STX = 0x02;
const ETX = 0x03;

export const WRITE_PARAM = 2;
export const READ_PARAM = 3;
export const SYNCHRO = 10;
export const USB_SETTINGS = 60;
export const USB_TICK = 61;
export const WIRED_MAP = 41;
export const RADIO_MAP = 43;
export const NODE_PARAM = 0x10;

export const PROTOCOL_CODES = { fds_binary: 1, thcom08: 2, alge: 3 };
export const DEFAULT_INPUT_MAP = [3, 4, 5, 6, 7, 8, 0, 0];

const TICK_CODES = { off: 0, '0.1s': 1, '1s': 2, '1min': 3 };

/** Tick code of a `time_tick_out` value; an empty or unknown value counts as "1s". */
export function tickCode(timeTickOut) {
  return TICK_CODES[timeTickOut] ?? TICK_CODES['1s'];
}

/**
 * The FDS check pair: lrc1 is the byte sum, lrc2 the sum of lrc1's running values
 * (both modulo 256). On the wire lrc2 comes first.
 */
export function lrcPair(bytes) {
  let lrc1 = 0;
  let lrc2 = 0;
  for (const b of bytes) {
    lrc1 = (lrc1 + b) & 0xff;
    lrc2 = (lrc2 + lrc1) & 0xff;
  }
  return { lrc1, lrc2 };
}

/** A copy in which every DLE is written twice. */
export function stuffDle(bytes) {
  const out = [];
  for (const b of bytes) {
    out.push(b);
    if (b === DLE) out.push(DLE);
  }
  return out;
}

// One counter per page load, shared by "Apply now" and the connect flow; the first
// command frame after the page loads carries 1.
let seqCounter = 0;

/** Advances the page's sequence counter and returns its new value. */
export function nextSeq() {
  seqCounter = (seqCounter + 1) % 256;
  return seqCounter;
}

/**
 * Command frame bytes for a body [seq, 0, command, params...]. The body is not stuffed
 * and the check covers the whole body, sequence byte included.
 */
export function commandFrame(body) {
  const { lrc1, lrc2 } = lrcPair(body);
  return Uint8Array.from([DLE, STX, ...body, DLE, ETX, lrc2, lrc1]);
}

export async function writeCommandFrame(writer, body) {
  await writer.write(commandFrame(body));
}

/** Stuffed frame: seq, 0x02, the stuffed payload; the check covers the stuffed payload only. */
export function buildStuffedFrame(payload, seq) {
  const stuffed = stuffDle(payload);
  const { lrc1, lrc2 } = lrcPair(stuffed);
  return Uint8Array.from([DLE, STX, seq & 0xff, 0x02, ...stuffed, DLE, ETX, lrc2, lrc1]);
}

/** READ_PARAM of NODE_PARAM for a node index, cut to an integer from 0 to 5. */
export function nodeParamRequest(seq, index) {
  const i = Math.min(5, Math.max(0, Math.trunc(Number(index)) || 0));
  return buildStuffedFrame([READ_PARAM, NODE_PARAM, i], seq);
}

function eightBytes(inputs) {
  return Array.from({ length: 8 }, (_, i) => (Number(inputs?.[i]) || 0) & 0xff);
}

const MS_PER_DAY = 86_400_000;

/**
 * SYNCHRO parameters for a local date: seconds since local midnight (4 bytes) and
 * whole days since local 2001-01-01 00:00 (2 bytes), both low byte first. The day count
 * is a plain millisecond difference, so across a summer-time change it lags by one
 * during the first hour after midnight, as the device expects.
 */
export function synchroParams(now) {
  const t = now.getHours() * 3600 + now.getMinutes() * 60 + now.getSeconds();
  const epoch = new Date(2001, 0, 1, 0, 0, 0, 0);
  const d = Math.floor((now.getTime() - epoch.getTime()) / MS_PER_DAY) % 65536;
  return [0, t & 0xff, (t >>> 8) & 0xff, (t >>> 16) & 0xff, (t >>> 24) & 0xff,
    0, 0, d & 0xff, (d >>> 8) & 0xff, 0, 0, 2];
}

export const setProtocol = (writer, code) =>
  writeCommandFrame(writer, [nextSeq(), 0, WRITE_PARAM, USB_SETTINGS, 0, code]);

export const setTick = (writer, code) =>
  writeCommandFrame(writer, [nextSeq(), 0, WRITE_PARAM, USB_TICK, code]);

export const setWiredMap = (writer, inputs) =>
  writeCommandFrame(writer, [nextSeq(), 0, WRITE_PARAM, WIRED_MAP, ...eightBytes(inputs)]);

export const setRadioMap = (writer, inputs) =>
  writeCommandFrame(writer, [nextSeq(), 0, WRITE_PARAM, RADIO_MAP, ...eightBytes(inputs)]);

export const readParam = (writer, id) =>
  writeCommandFrame(writer, [nextSeq(), 0, READ_PARAM, id]);

/** Sets the device clock from the local clock as it reads when the step runs. */
export const sendSynchro = (writer) =>
  writeCommandFrame(writer, [nextSeq(), 0, SYNCHRO, ...synchroParams(new Date())]);

export async function setupAlge(writer) {
  await setProtocol(writer, PROTOCOL_CODES.alge);
  await setTick(writer, 1);
  await sendSynchro(writer);
}

export async function setupThcom08(writer) {
  await setProtocol(writer, PROTOCOL_CODES.thcom08);
  await setTick(writer, 1);
  await sendSynchro(writer);
}

export async function setupFdsBinary(writer, tick, options = {}) {
  await setProtocol(writer, PROTOCOL_CODES.fds_binary);
  await setTick(writer, tick);
  await setWiredMap(writer, options.wired ?? DEFAULT_INPUT_MAP);
  await setRadioMap(writer, options.radio ?? DEFAULT_INPUT_MAP);
  if (options.readBack === true) {
    await readParam(writer, WIRED_MAP);
    await readParam(writer, RADIO_MAP);
  }
  await sendSynchro(writer);
}
