// Hands the batches of one output form to panel_write_frames. One batch is on its way
// at a time; what is built meanwhile waits in one batch per port and speed, merged line
// by line, the newest text of each line winning, and goes to the port it was built
// for. A panel that stops reading therefore costs at most one batch in flight and one
// waiting per port, however fast the builds come.
//
// The builders' caches count a line as sent once they emit it, so a batch that is not
// written gives its lines back to their builder, whose next build sends them again:
// when it fails, when Disconnect or the form's end drops it, when a frame from the
// other builder takes its place. A held, missing or stalled port may come back, so its
// batches go again for as long as they fail. A batch that the command refuses outright
// fails the same way every time: it is tried once more, then dropped and logged, its
// lines left as they are in the cache, so that the same texts are not built again
// (they go out when they change, and with every line on the next Connect).
import { invoke } from '../invoke.js';
import { frameLine } from './panelState.js';

export function panelSendFrames(portName, baud, data, call = invoke) {
  return call('panel_write_frames', { portName, baud, data });
}

// The bridge's and the command's refusals of the message or its arguments, and a port
// that does not take the speed: nothing a later try changes.
const REFUSED = /^invalid |^Invalid argument$/;
const refusedForGood = (error) => typeof error === 'string' && REFUSED.test(error);

const giveBack = (lines) => {
  for (const [line, { builder }] of lines) builder.forget([line]);
};

export class PanelSender {
  /** send(portName, baud, data) → promise: panelSendFrames unless a test gives its own. */
  constructor(send = panelSendFrames) {
    this.send = send;
    this.inFlight = false;
    this.waiting = new Map();  // "port\nbaud" → {portName, baud, lines: Map(line → {frame, builder})}
    this.refusedOnce = new Set();  // lines whose last batch was refused: a second refusal drops them
    this.closed = false;
  }

  /** The frames of one build of builder, for portName at baud. */
  submit(portName, baud, frames, builder) {
    if (this.closed || frames.length === 0) return;
    const key = `${portName}\n${baud}`;
    let batch = this.waiting.get(key);
    if (!batch) {
      batch = { portName, baud, lines: new Map() };
      this.waiting.set(key, batch);
    }
    for (const frame of frames) {
      const line = frameLine(frame);
      const before = batch.lines.get(line);
      if (before && before.builder !== builder) before.builder.forget([line]);
      batch.lines.set(line, { frame, builder });
    }
    this.flush();
  }

  /** Drops what waits (a new connection sends every line anyway; a disconnection sends nothing). */
  reset() {
    for (const batch of this.waiting.values()) giveBack(batch.lines);
    this.waiting.clear();
    this.refusedOnce.clear();
  }

  /** The form is gone: nothing more is sent. */
  close() {
    this.reset();
    this.closed = true;
  }

  flush() {
    if (this.closed || this.inFlight || this.waiting.size === 0) return;
    const [key, batch] = this.waiting.entries().next().value;
    this.waiting.delete(key);
    const lines = [...batch.lines.entries()].sort(([a], [b]) => a - b);
    this.inFlight = true;
    Promise.resolve()
      .then(() => this.send(batch.portName, batch.baud, lines.map(([, entry]) => entry.frame).join('')))
      .then(() => {
        for (const [line] of lines) this.refusedOnce.delete(line);
      }, (error) => this.failed(lines, error))
      .finally(() => {
        this.inFlight = false;
        this.flush();
      });
  }

  failed(lines, error) {
    console.debug('panelSendFrames error:', error);
    if (!refusedForGood(error)) {
      giveBack(lines);
      return;
    }
    const dropped = lines.filter(([line]) => this.refusedOnce.has(line));
    giveBack(lines.filter(([line]) => !this.refusedOnce.has(line)));
    for (const [line] of lines) {
      if (this.refusedOnce.has(line)) this.refusedOnce.delete(line);
      else this.refusedOnce.add(line);
    }
    if (dropped.length > 0) console.debug('panelSendFrames dropped:', dropped.map(([line]) => line), error);
  }
}
