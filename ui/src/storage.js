// The pages' choices kept in the web view's local storage. All values are texts.
// Storage can be unavailable (private modes, blocked cookies): reads then give null and
// writes are dropped, so the pages still work with their defaults.

export const LANG = 'lang';
export const LINE_MAPPING = 'lineMapping';
export const DTR_ON_CONNECT = 'dtrOnConnect';
export const SHOW_PROTOCOL_PANEL = 'showProtocolPanel';
export const SHOW_EXTERNAL_PANEL = 'showExternalPanel';

function area() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const storage = {
  get(key) {
    try {
      return area()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      area()?.setItem(key, value);
    } catch {
      // Quota or access refused: the choice lasts for this page only.
    }
  },
  remove(key) {
    try {
      area()?.removeItem(key);
    } catch {
      // Nothing stored to remove.
    }
  },
};

/** "1" for on, "0" for off: the form every switch is stored in. */
export const flagText = (on) => (on ? '1' : '0');
