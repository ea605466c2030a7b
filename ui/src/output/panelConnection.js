// The output form's flows: the port refresh, the serial panel link (Connect, Disconnect,
// the build after each render and the "TAG Modulo" build timer) and Open for the browser
// types. The form only draws its state and calls these; the link reads that state
// through the function handed in, as it stands at each build, the timer's builds included.
import { MledFrameBuilder } from './mledFrameBuilder.js';
import { ModuloFrameBuilder } from './moduloFrameBuilder.js';
import { PanelSender } from './panelSender.js';
import { makePanelState } from './panelState.js';
import { ensurePanelServer, openExternalUrl, panelPageUrl } from './panelServer.js';
import { listPanelPorts } from './portOption.js';

export const MLED = 'FDS MLED';
export const MODULO = 'TAG Modulo';
export const WINDOW = 'Window';
export const LED_SCOREBOARD = 'LED Scoreboard';

const MODULO_BUILD_MS = 500;
const BROWSER_PAGES = { [WINDOW]: '/#/scoreboard', [LED_SCOREBOARD]: '/timekeeping.html' };

export const isSerial = (type) => type === MLED || type === MODULO;

/**
 * What sets the two serial types apart, for one form: its builder, what a build first
 * hands it from the form, and the timer that keeps a Modulo line 1 scrolling on a page
 * that does not render.
 */
function serialPanels() {
  const mled = new MledFrameBuilder();
  const modulo = new ModuloFrameBuilder();
  return {
    [MLED]: { builder: mled, prepare: () => {}, buildEveryMs: null },
    [MODULO]: {
      builder: modulo,
      prepare: (form) => modulo.setBrightness(form.brightness),
      buildEveryMs: MODULO_BUILD_MS,
    },
  };
}

/**
 * The serial panel link of one output form. `form`() gives the form's state:
 * {type, port, baud, mode, brightness, output, runningTime}. `send` stands in for
 * panel_write_frames in tests.
 */
export class PanelLink {
  constructor(form, { send } = {}) {
    this.form = form;
    this.panels = serialPanels();
    this.sender = new PanelSender(send);
    this.timer = null;
    this.connected = false;
  }

  /**
   * Connect the chosen serial type, once a port is chosen: its builder's cache starts
   * empty, so the next build sends every line. Says whether it connected.
   */
  connect() {
    const form = this.form();
    const panel = this.panels[form.type];
    if (!panel || !form.port) return false;
    panel.builder.connect();
    this.sender.reset();
    panel.prepare(form);
    if (panel.buildEveryMs !== null && this.timer === null) {
      this.timer = setInterval(() => this.build(), panel.buildEveryMs);
    }
    this.connected = true;
    return true;
  }

  /**
   * Disconnect, while a serial type is shown: nothing more is sent, and the panel keeps
   * its last lines. Says whether it disconnected.
   */
  disconnect() {
    const panel = this.panels[this.form().type];
    if (!panel) return false;
    this.stopTimer();
    panel.builder.disconnect();
    this.sender.reset();
    this.connected = false;
    return true;
  }

  /**
   * One build for the type and port chosen now; the sender writes the lines that changed.
   * A browser type or no port builds nothing, and the link stays connected.
   */
  build() {
    const form = this.form();
    const panel = this.panels[form.type];
    if (!this.connected || !panel || !form.port) return;
    panel.prepare(form);
    const frames = panel.builder.buildFrames(makePanelState(form.mode, form.output, form.runningTime));
    this.sender.submit(form.port, form.baud, frames, panel.builder);
  }

  /** The form is gone: nothing more is built or sent. */
  close() {
    this.stopTimer();
    this.sender.close();
  }

  stopTimer() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

/**
 * Lists the ports; a selection that no port has any more is cleared. A failing listing
 * empties the list and keeps the selection.
 */
export async function refreshPanelPorts({ list = listPanelPorts, setPorts, setSelectedPort }) {
  let ports;
  try {
    ports = await list();
  } catch {
    setPorts([]);
    return;
  }
  setPorts(ports);
  setSelectedPort((selected) => (selected && !ports.some((p) => p.path === selected) ? '' : selected));
}

/** Open for a browser type: its page, once the web server answers. Says whether it opened. */
export async function openPanelPage(type) {
  let port;
  try {
    port = await ensurePanelServer();
  } catch (error) {
    console.debug('ensurePanelServer error:', error);
    return false;
  }
  await openExternalUrl(panelPageUrl(port, BROWSER_PAGES[type]));
  return true;
}
