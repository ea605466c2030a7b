// Hands the batches of one output form to panel_write_frames. One batch is on its way
// at a time; what is built meanwhile is merged into one pending batch, line by line,
// the newest text of each line winning. A panel that stops reading therefore costs at
// most one batch in flight and one pending, however fast the builds come. A batch that
// fails gives its lines back to their builder, whose next build sends them again.
import { invoke } from '../invoke.js';
import { frameLine } from './panelState.js';

export function panelSendFrames(portName, baud, data, call = invoke) {
  return call('panel_write_frames', { portName, baud, data });
}

export class PanelSender {
  /** send(portName, baud, data) → promise: panelSendFrames unless a test gives its own. */
  constructor(send = panelSendFrames) {
    this.send = send;
    this.inFlight = false;
    this.pending = new Map();  // line → {frame, builder}
    this.target = null;
    this.closed = false;
  }

  /** The frames of one build of builder, for portName at baud. */
  submit(portName, baud, frames, builder) {
    if (this.closed || frames.length === 0) return;
    for (const frame of frames) this.pending.set(frameLine(frame), { frame, builder });
    this.target = { portName, baud };
    if (!this.inFlight) this.flush();
  }

  /** Drops what waits (a new connection sends every line anyway; a disconnection sends nothing). */
  reset() {
    this.pending.clear();
  }

  /** The form is gone: nothing more is sent and late answers are ignored. */
  close() {
    this.closed = true;
    this.pending.clear();
  }

  flush() {
    if (this.closed || this.pending.size === 0) return;
    const lines = [...this.pending.entries()].sort(([a], [b]) => a - b);
    this.pending = new Map();
    const { portName, baud } = this.target;
    this.inFlight = true;
    Promise.resolve()
      .then(() => this.send(portName, baud, lines.map(([, entry]) => entry.frame).join('')))
      .catch((error) => {
        console.debug('panelSendFrames error:', error);
        if (this.closed) return;
        for (const [line, { builder }] of lines) builder.forget([line]);
      })
      .finally(() => {
        this.inFlight = false;
        this.flush();
      });
  }
}
