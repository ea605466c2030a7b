// "FDS MLED" line panels: STX, line digit, blank, text, LF per line; only the lines
// whose text changed since the last build are emitted.
import { valueText } from '../display/valueText.js';
import { NO_RANK } from '../penalty/penaltyCodes.js';
import { idleLines, LineCache } from './lineCache.js';
import { lineText, timeText } from './panelState.js';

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

  formatFaults(state) {
    if (state.countDown) return '0';
    const { totalFaults, faults } = state;
    const present = (v) => v !== null && v !== undefined;
    if (present(totalFaults) && present(faults) && valueText(totalFaults) !== valueText(faults)) {
      return `${valueText(totalFaults)} (${valueText(faults)})`;
    }
    return valueText(present(totalFaults) ? totalFaults : faults);
  }

  buildFrames(state) {
    const frame = (line, text) => this.frame(line, text);
    if (state.mode !== 'timekeeping') return idleLines(state, this.cache, frame);
    const lines = [
      [1, timeText(state)],
      [2, this.formatFaults(state)],
      [3, valueText(state.startNo)],
      [4, valueText(state.timeAdded)],
      [6, valueText(state.rider)],
      [7, state.rank === NO_RANK ? '' : valueText(state.rank)],
      [8, ''],
      [9, ''],
    ];
    return lines.filter(([line, text]) => this.cache.changed(line, text)).map(([line, text]) => frame(line, text));
  }
}
