import { describe, expect, it } from 'vitest';
import { MledFrameBuilder } from './mledFrameBuilder.js';
import { ModuloFrameBuilder } from './moduloFrameBuilder.js';
import { makePanelState } from './panelState.js';

const STX = '\x02';
const LF = '\n';
const mled = (line, text) => `${STX}${line} ${text}${LF}`;
const modulo = (line, bright, text) => `${STX}${line}${bright}${text}${LF}`;
const pad30 = (text) => text.padEnd(30, ' ');

const RIDER = {
  startNo: 12, rider: 'Anna', horse: 'Quick', time: '61.23', rank: 3, faults: 4, totalFaults: 4,
  timeAdded: null, countDown: false, countDownValue: null, running: false,
};
const RUNNING_TIME = { time: '14:03:27.512', ticks: 0 };
const state = (fields = {}, mode = 'timekeeping', runningTime = RUNNING_TIME) =>
  makePanelState(mode, { ...RIDER, ...fields }, runningTime);
const connected = (Builder) => {
  const b = new Builder();
  b.connect();
  return b;
};

describe('PanelState', () => {
  it('takes the daytime from the running time, and none without one', () => {
    expect(state().daytime).toBe('14:03:27');
    expect(makePanelState('daytime', RIDER, null).daytime).toBeNull();
  });

  it('gives an empty rider and none for absent fields', () => {
    const s = makePanelState('timekeeping', {}, null);
    expect(s.rider).toBe('');
    for (const key of ['countDownValue', 'time', 'timeAdded', 'startNo', 'rank', 'faults', 'totalFaults']) {
      expect(s[key], key).toBeNull();
    }
  });
});

describe('"FDS MLED" frames', () => {
  it('sends every timekeeping line but 5 on connect, in order, then nothing for the same state', () => {
    const b = connected(MledFrameBuilder);
    expect(b.buildFrames(state())).toEqual([
      mled(1, '61.23'), mled(2, '4'), mled(3, '12'), mled(4, ''), mled(6, 'Anna'), mled(7, '3'), mled(8, ''), mled(9, ''),
    ]);
    expect(b.buildFrames(state())).toEqual([]);
  });

  it('frames a line exactly: STX, digit, blank, text, LF', () => {
    const b = new MledFrameBuilder();
    expect([...b.frame(6, 'Zoë')].map((c) => c.codePointAt(0))).toEqual([0x02, 0x36, 0x20, 0x5a, 0x6f, 0xeb, 0x0a]);
    expect(b.frame(3, null)).toBe(`${STX}3 ${LF}`);
  });

  it.each([
    ['countdown: its value on line 1 and 0 on line 2', { countDown: true, countDownValue: '45.0', faults: 4 }, '45.0', '0'],
    ['countdown without a value', { countDown: true, countDownValue: null, time: '12.0' }, '', '0'],
    ['total and faults that differ', { totalFaults: 8, faults: 4 }, '61.23', '8 (4)'],
    ['total and faults alike', { totalFaults: 4, faults: 4 }, '61.23', '4'],
    ['the text 4 and the number 4 alike', { totalFaults: '4', faults: 4 }, '61.23', '4'],
    ['faults without a total', { totalFaults: null, faults: 8 }, '61.23', '8'],
    ['a total without faults', { totalFaults: 12, faults: null }, '61.23', '12'],
    ['neither', { totalFaults: null, faults: null, time: null }, '', ''],
  ])('lines 1 and 2 for %s', (_, fields, line1, line2) => {
    const b = connected(MledFrameBuilder);
    const frames = b.buildFrames(state(fields));
    expect(frames[0]).toBe(mled(1, line1));
    expect(frames[1]).toBe(mled(2, line2));
  });

  it.each([[999, ''], [3, '3'], ['999', '999'], [null, '']])('rank %s gives line 7 "%s"', (rank, text) => {
    const frames = connected(MledFrameBuilder).buildFrames(state({ rank }));
    expect(frames).toContain(mled(7, text));
  });

  it('sends only the lines whose text changed', () => {
    const b = connected(MledFrameBuilder);
    b.buildFrames(state());
    expect(b.buildFrames(state({ time: '61.3' }))).toEqual([mled(1, '61.3')]);
    expect(b.buildFrames(state({ time: '61.3', rider: 'Björn', rank: 999 }))).toEqual([mled(6, 'Björn'), mled(7, '')]);
  });

  it('connect sends every line again', () => {
    const b = connected(MledFrameBuilder);
    const first = b.buildFrames(state());
    b.connect();
    expect(b.buildFrames(state())).toEqual(first);
  });

  it('switching to daytime empties the filled lines, line 5 once, and shows the time on line 8', () => {
    const b = connected(MledFrameBuilder);
    b.buildFrames(state({ timeAdded: null }));
    expect(b.buildFrames(state({}, 'daytime'))).toEqual([
      mled(1, ''), mled(2, ''), mled(3, ''), mled(5, ''), mled(6, ''), mled(7, ''), mled(8, '14:03:27'),
    ]);
    expect(b.buildFrames(state({}, 'daytime', { time: '14:03:28.001', ticks: 1 }))).toEqual([mled(8, '14:03:28')]);
    expect(b.buildFrames(state({}, 'daytime', null))).toEqual([mled(8, '')]);
  });

  it.each([['FDS MLED', MledFrameBuilder, mled], ['TAG Modulo', ModuloFrameBuilder, (l, t) => modulo(l, '3', t)]])(
    '"blank" on %s after connect: empty lines 1 to 9, then nothing',
    (_, Builder, frame) => {
      const b = connected(Builder);
      expect(b.buildFrames(state({}, 'blank'))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9].map((l) => frame(l, '')));
      expect(b.buildFrames(state({ rider: 'Other' }, 'blank'))).toEqual([]);
    },
  );

  it('a forgotten line goes out again with the next build', () => {
    const b = connected(MledFrameBuilder);
    b.buildFrames(state());
    b.forget([1, 6]);
    expect(b.buildFrames(state())).toEqual([mled(1, '61.23'), mled(6, 'Anna')]);
  });
});

describe('texts that UTF-8 cannot carry', () => {
  it.each([
    ['"FDS MLED"', MledFrameBuilder, (text) => mled(6, text), (frames) => frames.find((f) => f[1] === '6')],
    ['"TAG Modulo"', ModuloFrameBuilder, (text) => modulo(1, '3', `1 ${text}${' '.repeat(18 - [...text].length)}`), (frames) => frames[0]],
  ])('%s: a lone surrogate becomes U+FFFD, a pair stays', (_, Builder, frame, pick) => {
    for (const [rider, shown] of [['A\ud800B', 'A\ufffdB'], ['A\udc00', 'A\ufffd'], ['\ud835\udd38nna', '\ud835\udd38nna'], ['\udc00\ud800', '\ufffd\ufffd']]) {
      const sent = pick(connected(Builder).buildFrames(state({ startNo: 1, rider })));
      expect(sent).toBe(frame(shown));
      expect(sent.isWellFormed?.() ?? true).toBe(true);
    }
  });
});

describe('"TAG Modulo" frames', () => {
  it('frames a line exactly: STX, line digit, brightness digit, text, LF', () => {
    const b = new ModuloFrameBuilder();
    b.setBrightness('1');
    expect([...b.frame(2, 'ELI')].map((c) => c.codePointAt(0))).toEqual([0x02, 0x32, 0x31, 0x45, 0x4c, 0x49, 0x0a]);
  });

  it.each([['1', '1'], ['2', '2'], ['3', '3'], [undefined, '3'], [null, '3']])('brightness %s gives the digit %s', (value, digit) => {
    const b = connected(ModuloFrameBuilder);
    b.setBrightness('1');
    b.setBrightness(value);
    expect(b.buildFrames(state())[1]).toBe(modulo(2, digit, pad30('4 61.23')));
  });

  it('starts at brightness 3', () => {
    expect(new ModuloFrameBuilder().frame(1, 'x')).toBe(modulo(1, '3', 'x'));
  });

  it.each([
    ['faults 999: the code', { faults: 999 }, 'ELI'],
    ['faults "666" as text: the code', { faults: '666' }, 'RET'],
    ['faults 999.5: no code', { faults: 999.5, totalFaults: null }, '999.5 61.23'],
    ['faults 4, total 4, time 61.23', { faults: 4, totalFaults: 4 }, '4 61.23'],
    ['faults without a total', { faults: 8, totalFaults: null }, '8 61.23'],
    ['neither faults nor time', { faults: null, totalFaults: null, time: null }, ' '],
    ['countdown', { countDown: true, countDownValue: '-45.0', faults: 999 }, '0 -45.0'],
  ])('line 2 for %s', (_, fields, text) => {
    const frames = connected(ModuloFrameBuilder).buildFrames(state(fields));
    expect(frames[1]).toBe(modulo(2, '3', pad30(text)));
    expect(frames[1].length).toBe(34);
  });

  it('scrolls start number and rider through 20 characters, one step every 10th build, positions 0 to 13', () => {
    const b = connected(ModuloFrameBuilder);
    const s = `12 ${pad30('Anna')}`;
    expect(s.length).toBe(33);
    const windows = [];
    for (let build = 0; build < 160; build += 1) {
      const frames = b.buildFrames(state());
      const line1 = frames.filter((f) => f[1] === '1');
      if (build % 10 === 0) {
        expect(line1, `build ${build}`).toHaveLength(1);
        expect(frames[0]).toBe(line1[0]);
        windows.push(line1[0].slice(3, -1));
      } else {
        expect(line1, `build ${build}`).toEqual([]);
      }
    }
    const positions = [...Array(14).keys(), 0, 1];
    expect(windows).toEqual(positions.map((p) => s.slice(p, p + 20)));
  });

  it('sends line 1 on its turn even when unchanged, line 2 only when changed', () => {
    const b = connected(ModuloFrameBuilder);
    const short = state({ startNo: null, rider: '' });
    expect(b.buildFrames(short)).toEqual([modulo(1, '3', ' '.repeat(20)), modulo(2, '3', pad30('4 61.23'))]);
    for (let i = 1; i < 10; i += 1) expect(b.buildFrames(short)).toEqual([]);
    // s is 31 characters: positions 0 to 11.
    expect(b.buildFrames(short)).toEqual([modulo(1, '3', ' '.repeat(20))]);
    expect(b.riderIdx).toBe(2);
  });

  it('starts a new rider\'s name at position 0 at once; the same rider sent again keeps its place; connect starts again', () => {
    const b = connected(ModuloFrameBuilder);
    for (let i = 0; i < 21; i += 1) b.buildFrames(state());
    expect(b.riderIdx).toBe(3);
    // The same start number and rider in a new output: the scroll goes on.
    expect(b.buildFrames(state({ time: '61.23' }))).toEqual([]);
    const next = state({ startNo: 7, rider: 'Bernadette Lemaire' });
    const s = `7 ${pad30('Bernadette Lemaire')}`;
    expect(b.buildFrames(next)[0]).toBe(modulo(1, '3', s.slice(0, 20)));
    for (let i = 0; i < 9; i += 1) expect(b.buildFrames(next)).toEqual([]);
    expect(b.buildFrames(next)).toEqual([modulo(1, '3', s.slice(1, 21))]);
    // A new start number alone is a new rider too.
    expect(b.buildFrames(state({ startNo: 8, rider: 'Bernadette Lemaire' }))[0])
      .toBe(modulo(1, '3', `8 ${pad30('Bernadette Lemaire')}`.slice(0, 20)));
    b.connect();
    expect(b.riderIdx).toBe(0);
    expect(b.tick).toBe(0);
    expect(b.buildFrames(state())).toEqual([modulo(1, '3', `12 ${pad30('Anna')}`.slice(0, 20)), modulo(2, '3', pad30('4 61.23'))]);
  });

  it.each([
    ['timekeeping', 3, (bright) => [modulo(1, bright, `12 ${pad30('Anna')}`.slice(0, 20)), modulo(2, bright, pad30('4 61.23'))]],
    ['daytime', 1, (bright) => [1, 2, 3, 4, 5, 6, 7, 8, 9].map((l) => modulo(l, bright, l === 8 ? '14:03:27' : ''))],
  ])('in %s, a brightness change sends every line the panel shows again with the new digit at the next build', (mode, builds, expected) => {
    const b = connected(ModuloFrameBuilder);
    // Off line 1's turn: the scroll window shown is sent again as it stands.
    for (let i = 0; i < builds; i += 1) b.buildFrames(state({}, mode));
    b.setBrightness('1');
    expect(b.buildFrames(state({}, mode))).toEqual(expected('1'));
    expect(b.buildFrames(state({}, mode))).toEqual([]);
    b.setBrightness('1');
    expect(b.buildFrames(state({}, mode))).toEqual([]);
  });

  it('outside timekeeping: lines 1 to 9 like "FDS MLED", with tick and scroll standing still', () => {
    const b = connected(ModuloFrameBuilder);
    b.buildFrames(state());
    expect(b.buildFrames(state({}, 'daytime'))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9].map((l) => modulo(l, '3', l === 8 ? '14:03:27' : '')));
    expect(b.buildFrames(state({}, 'blank'))).toEqual([modulo(8, '3', '')]);
    expect([b.tick, b.riderIdx]).toEqual([1, 1]);
  });

  it('pads and scrolls by characters, not UTF-16 units', () => {
    const b = connected(ModuloFrameBuilder);
    const frames = b.buildFrames(state({ startNo: 1, rider: '𝔸nna' }));
    expect(frames[0]).toBe(modulo(1, '3', `1 ${'𝔸nna'}${' '.repeat(14)}`));
  });

  it.each([
    [2, (line1) => [modulo(2, '3', pad30('4 61.23'))]],
    // Between scroll steps too: the window it last showed, as it stands.
    [1, (line1) => [line1]],
  ])('a forgotten line %i goes out again with the next build', (line, expected) => {
    const b = connected(ModuloFrameBuilder);
    const [line1] = b.buildFrames(state());
    b.forget([line]);
    expect(b.buildFrames(state())).toEqual(expected(line1));
  });
});
