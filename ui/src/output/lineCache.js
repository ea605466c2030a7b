// What a builder last emitted per panel line. A line that is absent differs from
// every text, so it goes out with the next build.

export class LineCache {
  constructor() {
    this.last = new Map();
  }

  clear() {
    this.last.clear();
  }

  /** Stores text for line and says whether it differs from what was stored. */
  changed(line, text) {
    if (this.last.has(line) && this.last.get(line) === text) return false;
    this.last.set(line, text);
    return true;
  }

  set(line, text) {
    this.last.set(line, text);
  }

  /** The lines of a batch that did not reach the panel: the next build sends them again. */
  forget(lines) {
    for (const line of lines) this.last.delete(line);
  }
}

/** Lines 1 to 9 outside timekeeping: all empty, but line 8 holds the daytime in "daytime" mode. */
export function idleLines(state, cache, frame) {
  const frames = [];
  for (let line = 1; line <= 9; line += 1) {
    const text = state.mode === 'daytime' && line === 8 ? (state.daytime ?? '') : '';
    if (cache.changed(line, text)) frames.push(frame(line, text));
  }
  return frames;
}
