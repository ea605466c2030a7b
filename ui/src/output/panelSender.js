// Hands the batches of one output form to panel_write_frames, in the order of the builds.
// One batch is on its way at a time; what is built meanwhile waits in one batch, merged
// line by line, the newest text of each line winning, and goes to the port and speed of
// the latest build: a port or speed the operator has left gets nothing more, and the
// lines built for it go to the new choice. A panel that stops reading therefore costs at
// most one batch in flight and one waiting, however fast the builds come.
//
// The builders' caches count a line as sent once they emit it, so a line that is not
// written either waits here or goes back to its builder, whose next build sends it again:
// - a held, missing or stalled port may come back: the lines go back to their builders;
// - a refusal of the port or the speed is the same for every line: the lines wait until
//   the operator chooses another port or speed, and go there with the next build;
// - a refusal of the text: the lines of the batch go again one by one, so that the
//   others still reach the panel; a line refused on its own is not sent to that port
//   again with that text until Connect (its builder builds it again, and it is skipped).
// Disconnect and the form's end drop what waits, and a waiting line that another
// builder's frame replaces leaves the first builder's cache.
import { invoke } from '../invoke.js';
import { frameLine } from './panelState.js';

export function panelSendFrames(portName, baud, data, call = invoke) {
  return call('panel_write_frames', { portName, baud, data });
}

export const SETTINGS = 'settings';
export const LINE_TEXT = 'line';

/**
 * What a refusal of panel_write_frames is about: SETTINGS when the command refuses the
 * speed or the port name, or the port does not take the speed ("Invalid argument" when it
 * opens); LINE_TEXT when the bridge cannot read the message or the command refuses the
 * data, which only the text can cause; null for the port's own trouble (held, missing,
 * stalled), which a later try may not meet.
 */
export function refusalOf(error) {
  if (typeof error !== 'string') return null;
  if (/^invalid args `(baud|portName)` |^Invalid argument$/.test(error)) return SETTINGS;
  if (/^invalid /.test(error)) return LINE_TEXT;
  return null;
}

const giveBack = (lines) => {
  for (const [line, { builder }] of lines) builder.forget([line]);
};

export class PanelSender {
  /** send(portName, baud, data) → promise: panelSendFrames unless a test gives its own. */
  constructor(send = panelSendFrames) {
    this.send = send;
    this.inFlight = false;
    this.choice = null;  // {portName, baud, key} of the latest build
    this.waiting = new Map();  // line → {frame, builder, alone: sent on its own next}
    this.refusedChoice = null;  // the key of the choice whose settings were refused, while chosen
    this.unwritable = new Map();  // "port\nline" → the frame refused on its own there
    this.round = 0;  // counts the resets: a batch from before one has nothing left to wait for
    this.closed = false;
  }

  /** The frames of one build of builder, for portName at baud; none still makes them the choice. */
  submit(portName, baud, frames, builder) {
    if (this.closed) return;
    const key = `${portName}\n${baud}`;
    if (this.choice?.key !== key) {
      this.choice = { portName, baud, key };
      this.refusedChoice = null;
    }
    for (const frame of frames) {
      const line = frameLine(frame);
      if (this.unwritable.get(`${portName}\n${line}`) === frame) {
        builder.forget([line]);
        continue;
      }
      const before = this.waiting.get(line);
      if (before && before.builder !== builder) before.builder.forget([line]);
      this.waiting.set(line, { frame, builder, alone: false });
    }
    this.flush();
  }

  /** Drops what waits (a new connection sends every line anyway; a disconnection sends nothing). */
  reset() {
    giveBack(this.waiting);
    this.waiting.clear();
    this.refusedChoice = null;
    this.unwritable.clear();
    this.round += 1;
  }

  /** The form is gone: nothing more is sent. */
  close() {
    this.reset();
    this.closed = true;
  }

  flush() {
    if (this.closed || this.inFlight || this.waiting.size === 0) return;
    const { portName, baud, key } = this.choice;
    if (this.refusedChoice === key) return;
    const sorted = [...this.waiting.entries()].sort(([a], [b]) => a - b);
    const alone = sorted.find(([, entry]) => entry.alone);
    const lines = alone ? [alone] : sorted;
    for (const [line] of lines) this.waiting.delete(line);
    const batch = { portName, key, lines, round: this.round };
    this.inFlight = true;
    Promise.resolve()
      .then(() => this.send(portName, baud, lines.map(([, entry]) => entry.frame).join('')))
      .catch((error) => this.failed(batch, error))
      .finally(() => {
        this.inFlight = false;
        this.flush();
      });
  }

  failed({ portName, key, lines, round }, error) {
    console.debug('panelSendFrames error:', error);
    const cause = refusalOf(error);
    if (round !== this.round || cause === null) {
      giveBack(lines);
    } else if (cause === SETTINGS) {
      this.refusedChoice = key;
      this.wait(lines, (entry) => entry.alone);
    } else if (lines.length > 1) {
      this.wait(lines, () => true);
    } else {
      const [[line, { frame, builder }]] = lines;
      this.unwritable.set(`${portName}\n${line}`, frame);
      builder.forget([line]);
      console.debug('panelSendFrames dropped:', line, error);
    }
  }

  /** Lines that were not written wait again, behind any newer text of theirs. */
  wait(lines, alone) {
    for (const [line, entry] of lines) {
      const newer = this.waiting.get(line);
      if (!newer) this.waiting.set(line, { ...entry, alone: alone(entry) });
      else if (newer.builder !== entry.builder) entry.builder.forget([line]);
    }
  }
}
