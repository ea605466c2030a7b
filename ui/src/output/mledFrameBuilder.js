// "FDS MLED" line panels: STX, line digit, blank, text, LF per line; only the lines
// whose text changed since the last build are emitted.
import { idleLines, LineCache } from './lineCache.js';
import { lineText, timeText, toStr } from './panelState.js';

export class MledFrameBuilder {
  constructor() {
    this.cache = new LineCache();
  }

  get last() {
    return this.cache.last;
  }

  connect() {
    this.cache.clear();
  }

  disconnect() {}

  forget(lines) {
    this.cache.forget(lines);
  }

  frame(line, text) {
    return `\x02${line} ${lineText(text)}\n`;
  }

  toStr(value) {
    return toStr(value);
  }

  formatFaults(state) {
    if (state.countDown) return '0';
    const { totalFaults, faults } = state;
    const present = (v) => v !== null && v !== undefined;
    if (present(totalFaults) && present(faults) && toStr(totalFaults) !== toStr(faults)) {
      return `${toStr(totalFaults)} (${toStr(faults)})`;
    }
    return toStr(present(totalFaults) ? totalFaults : faults);
  }

  buildFrames(state) {
    const frame = (line, text) => this.frame(line, text);
    if (state.mode !== 'timekeeping') return idleLines(state, this.cache, frame);
    const lines = [
      [1, timeText(state)],
      [2, this.formatFaults(state)],
      [3, toStr(state.startNo)],
      [4, toStr(state.timeAdded)],
      [6, toStr(state.rider)],
      [7, state.rank === 999 ? '' : toStr(state.rank)],
      [8, ''],
      [9, ''],
    ];
    return lines.filter(([line, text]) => this.cache.changed(line, text)).map(([line, text]) => frame(line, text));
  }
}
