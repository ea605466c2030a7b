import { describe, expect, it } from 'vitest';
import i18n, { resources } from './index.js';
import { chooseLanguage } from './chooseLanguage.js';

function flatten(tree, prefix = '') {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value]] : flatten(value, `${prefix}${key}.`));
}

const tables = Object.fromEntries(
  Object.entries(resources).map(([code, { common }]) => [code, Object.fromEntries(flatten(common))]));
const keys = Object.keys(tables.en);

// The keys the pages ask for, by section.
const SECTIONS = {
  app: 'title',
  badges: 'ws serial rtTitle',
  buttons: 'configuration log',
  cardtitles: 'connexionNalvo',
  connexionbox: 'configure hide connexionTitle refreshPort',
  connexionOutput: 'configure hide connexionTitle fenetre comport refresh Timekeeping Daytime Blank '
    + 'brightness affichage openBrowser connect disconnect infoMled infoModulo infoWindow infoLED',
  reflector: 'title noRows receivedTrame sleepTrame',
  connection: 'connect disconnect port',
  timekeeping: 'currentRider time countdown faults rank startNo fencefault Eliminated Retired',
  configModal: 'title signalSource node help sourcePlaceholder nodePlaceholder',
  common: 'clear close delete save reset addRow select',
  calc: 'calculate swap reset delta',
  logModal: 'title departLabel arriveeLabel departPlaceholder arriveePlaceholder equipeNode empty',
  protocolPanel: 'title applyOnConnect protocol tickOut baudrate dtrOnConnect applyNow '
    + 'protocols.usb_fds_binary protocols.usb_alge protocols.usb_thcom08 '
    + 'ticks.off ticks.0_1s ticks.1s ticks.1min',
};
const EXPECTED_KEYS = Object.entries(SECTIONS)
  .flatMap(([section, names]) => names.split(' ').map((name) => `${section}.${name}`));

describe('translation table', () => {
  it('has every key in all three languages, and no other', () => {
    for (const code of ['fr', 'en', 'nl']) expect(Object.keys(tables[code]).sort()).toEqual([...EXPECTED_KEYS].sort());
  });

  it('has a non-empty text for every key', () => {
    for (const code of ['fr', 'en', 'nl']) {
      for (const key of keys) expect(tables[code][key], `${code} ${key}`).toMatch(/\S/);
    }
  });

  it('keeps the same placeholders and rich-text tags in every language', () => {
    const marks = (text) => (text.match(/{{\w+}}|<\/?\w+>/g) ?? []).sort();
    for (const key of keys) {
      expect(marks(tables.fr[key]), key).toEqual(marks(tables.en[key]));
      expect(marks(tables.nl[key]), key).toEqual(marks(tables.en[key]));
    }
    expect(keys.filter((k) => /{{/.test(tables.en[k]))).toEqual(['calc.delta']);
  });

  it('has exactly six keys whose text is the same in all three languages', () => {
    const same = keys.filter((k) => tables.fr[k] === tables.en[k] && tables.nl[k] === tables.en[k]);
    expect(same.sort()).toEqual([
      'app.title', 'badges.ws', 'calc.delta',
      'protocolPanel.baudrate', 'protocolPanel.ticks.1min', 'protocolPanel.ticks.1s',
    ]);
  });

  it('has a text for every protocol and tick key the protocol form builds', () => {
    const built = [
      ...['usb_fds_binary', 'usb_thcom08', 'usb_alge'].map((p) => `protocolPanel.protocols.${p}`),
      ...['off', '0.1s', '1s', '1min'].map((v) => `protocolPanel.ticks.${v.replace('.', '_')}`),
    ];
    for (const key of built) expect(keys).toContain(key);
  });

  it('leads the placeholder examples with the language\'s own word', () => {
    for (const [code, lead] of [['en', 'e.g. "'], ['fr', 'ex: "'], ['nl', 'bijv. "']]) {
      for (const key of ['configModal.sourcePlaceholder', 'configModal.nodePlaceholder']) {
        expect(tables[code][key].startsWith(lead), `${code} ${key}`).toBe(true);
        expect(tables[code][key].endsWith('"...')).toBe(true);
      }
    }
  });
});

describe('lookup', () => {
  const inLanguage = (code, ...args) => i18n.getFixedT(code)(...args);

  it('inserts the value unescaped in every language', () => {
    for (const code of ['fr', 'en', 'nl']) {
      expect(inLanguage(code, 'calc.delta', { value: '-1.50' })).toBe('Δ = -1.50 s');
      expect(inLanguage(code, 'calc.delta', { value: '<b>' })).toBe('Δ = <b> s');
    }
  });

  it('falls back to English, then to the default text, then to the key', () => {
    expect(inLanguage('de', 'timekeeping.Eliminated')).toBe('Eliminated');
    expect(inLanguage('fr', 'timekeeping.Eliminated')).toBe('Eliminé');
    expect(inLanguage('nl', 'timekeeping.Eliminated')).toBe('Uitgeschakeld');
    for (const code of ['fr', 'en', 'nl']) {
      expect(inLanguage(code, 'logModal.toStart', '→ Départ')).toBe('→ Départ');
      expect(inLanguage(code, 'logModal.toFinish', { defaultValue: '→ Arrivée' })).toBe('→ Arrivée');
    }
    expect(inLanguage('en', 'no.such.key')).toBe('no.such.key');
  });
});

describe('language at start', () => {
  it.each([
    ['fr', 'nl-BE', 'fr'],
    [null, 'nl-BE', 'nl'],
    ['', 'de-CH', 'de'],
    [null, 'en', 'en'],
    [null, '', 'en'],
    [null, undefined, 'en'],
    // WebKitGTK under the C or POSIX locale (C.UTF-8 reads "C"): no language at all.
    [null, 'C', 'en'],
    [null, 'POSIX', 'en'],
  ])('stored %j with browser %j gives %j', (stored, browser, expected) => {
    expect(chooseLanguage(stored, browser)).toBe(expected);
  });
});
