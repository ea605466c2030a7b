// "TAG Modulo" panels: STX, line digit, brightness digit, text, LF. Line 1 scrolls the
// start number and rider through a 20-character window, one step every 10th
// timekeeping build, a new rider from the start at once; line 2 carries the faults and
// the time, or a penalty code. Every frame carries the brightness, so a new brightness
// sends again every line the panel shows.
import { valueText } from '../display/valueText.js';
import { penaltyText } from '../penalty/penaltyCodes.js';
import { idleLines, LineCache } from './lineCache.js';
import { lineText, timeText } from './panelState.js';

const SCROLL_WINDOW = 20;
const LINE_WIDTH = 30;
const SCROLL_EVERY = 10;

// Counted in code points, so that a letter outside the BMP is never cut in half.
const chars = (text) => Array.from(text);
const padRight = (text) => text + ' '.repeat(Math.max(0, LINE_WIDTH - chars(text).length));

export class ModuloFrameBuilder {
  constructor() {
    this.cache = new LineCache();
    this.riderIdx = 0;
    this.tick = 0;
    this.bright = '3';
    // The start number and rider that line 1 scrolls, and the window it shows: sent
    // again as it stands when the cache lost it (a new brightness, a batch not written).
    this.scrolled = null;
    this.window = null;
  }

  get last() {
    return this.cache.last;
  }

  setBrightness(value) {
    const bright = value ?? '3';
    if (bright === this.bright) return;
    this.bright = bright;
    this.cache.clear();
  }

  connect() {
    this.cache.clear();
    this.riderIdx = 0;
    this.tick = 0;
    this.scrolled = null;
    this.window = null;
  }

  disconnect() {}

  forget(lines) {
    this.cache.forget(lines);
  }

  frame(line, text) {
    return `\x02${line}${this.bright}${lineText(text)}\n`;
  }

  buildFrames(state) {
    const frame = (line, text) => this.frame(line, text);
    if (state.mode !== 'timekeeping') return idleLines(state, this.cache, frame);

    const frames = [];
    const text = `${valueText(state.startNo)} ${padRight(valueText(state.rider))}`;
    if (text !== this.scrolled) {
      this.scrolled = text;
      this.riderIdx = 0;
      this.tick = 0;
    }
    const s = chars(text);
    if (this.tick % SCROLL_EVERY === 0) {
      this.window = s.slice(this.riderIdx, this.riderIdx + SCROLL_WINDOW).join('');
      frames.push(frame(1, this.window));
      this.cache.set(1, this.window);
      this.riderIdx += 1;
      if (this.riderIdx > Math.max(0, s.length - SCROLL_WINDOW)) this.riderIdx = 0;
    } else if (this.window !== null && !this.cache.last.has(1)) {
      frames.push(frame(1, this.window));
      this.cache.set(1, this.window);
    }
    this.tick += 1;

    const t = timeText(state);
    const code = penaltyText(valueText(state.faults));
    let line;
    if (state.countDown) line = `0 ${t}`;
    else if (code !== undefined) line = code;
    else {
      const total = state.totalFaults ?? state.faults;
      line = `${valueText(total)} ${t}`;
    }
    line = padRight(line);
    if (this.cache.changed(2, line)) frames.push(frame(2, line));
    return frames;
  }
}
