import {
  useEffect, useLayoutEffect, useMemo, useRef, useState,
} from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
import RichText from '../i18n/RichText.jsx';
import {
  isSerial, LED_SCOREBOARD, MLED, MODULO, openPanelPage, PanelLink, refreshPanelPorts, WINDOW,
} from './panelConnection.js';
import { canConnect, readBaud } from './portOption.js';

const MODES = [['timekeeping', 'connexionOutput.Timekeeping'], ['daytime', 'connexionOutput.Daytime'], ['blank', 'connexionOutput.Blank']];
const BRIGHTNESS = [['1', 'Low'], ['2', 'Medium'], ['3', 'Full']];
const INFO = {
  [MLED]: 'connexionOutput.infoMled',
  [MODULO]: 'connexionOutput.infoModulo',
  [WINDOW]: 'connexionOutput.infoWindow',
  [LED_SCOREBOARD]: 'connexionOutput.infoLED',
};

/**
 * The "COM output / Pannels" form: serial line panels fed after every render, or the
 * scoreboard page and the timekeeping board opened in a browser.
 */
export default function OutputPanel({ output, runningTime, onScoreboardControl }) {
  const { t } = useTranslation();
  const [ports, setPorts] = useState([]);
  const [selectedPort, setSelectedPort] = useState('');
  const [type, setType] = useState(MLED);
  const [mode, setMode] = useState('timekeeping');
  const [brightness, setBrightness] = useState('3');
  const [connected, setConnected] = useState(false);
  const [baudText, setBaudText] = useState('9600');
  const [tenths, setTenths] = useState(true);

  const baud = readBaud(baudText);
  // What the link builds from: the form as it stands at each build.
  const latest = useRef(null);
  latest.current = {
    type, port: selectedPort, baud, mode, brightness, output, runningTime,
  };
  const link = useRef(null);

  const refresh = () => refreshPanelPorts({ setPorts, setSelectedPort });

  // Before the build below, which runs in the same commit.
  useLayoutEffect(() => {
    const panelLink = new PanelLink(() => latest.current);
    link.current = panelLink;
    return () => panelLink.close();
  }, []);

  useEffect(() => {
    // Once the main page's own mount calls are out: it starts the window's commands.
    queueMicrotask(refresh);
  }, []);

  // A build after every render: the main page hands over the same output object while
  // the rider stays, yet each of its renders (a running time, a lit reflector line) is a
  // build, and Modulo's scroll counts them. A build that changes no line sends nothing.
  // After the render, never in it; in the commit itself: a passive effect would queue one
  // more task after each of the main page's 100 renders a second.
  useLayoutEffect(() => {
    link.current.build();
  });

  const connect = () => {
    if (link.current.connect()) setConnected(true);
  };

  const disconnect = () => {
    if (link.current.disconnect()) setConnected(false);
  };

  const open = async () => {
    if (await openPanelPage(type) && type === WINDOW) onScoreboardControl?.({ mode });
  };

  const chooseMode = (next) => {
    setMode(next);
    if (type === WINDOW) onScoreboardControl?.({ mode: next });
  };

  // The form itself takes no running time: it is drawn again only when it changes, not at
  // each of the main page's 100 renders a second.
  const form = useMemo(() => {
    const selected = ports.find((p) => p.path === selectedPort);
    let action;
    if (!isSerial(type)) {
      action = (
        <button type="button" className="btn btn-sm btn-primary" data-testid="panel-open" onClick={open}>
          {t('connexionOutput.openBrowser')}
        </button>
      );
    } else if (connected) {
      action = (
        <button type="button" className="btn btn-sm btn-danger" data-testid="panel-disconnect" onClick={disconnect}>
          {t('connexionOutput.disconnect')}
        </button>
      );
    } else {
      action = (
        <button
          type="button"
          className="btn btn-sm btn-success"
          data-testid="panel-connect"
          disabled={!canConnect(ports, selectedPort, baud)}
          onClick={connect}
        >
          {t('connexionOutput.connect')}
        </button>
      );
    }

    return (
      <div className="output-panel mt-2 d-flex flex-column gap-2" data-testid="output-panel">
        <div className="d-flex align-items-center gap-2">
          <label className="small mb-0 text-nowrap" htmlFor="panel-type">Type</label>
          <select id="panel-type" className="form-select form-select-sm" value={type} onChange={(e) => setType(e.target.value)}>
            <option value={MLED}>{MLED}</option>
            <option value={MODULO}>{MODULO}</option>
            <option value={WINDOW}>{t('connexionOutput.fenetre')}</option>
            <option value={LED_SCOREBOARD}>{LED_SCOREBOARD}</option>
          </select>
        </div>

        {isSerial(type) && (
          <>
            <div className="d-flex align-items-center gap-2">
              <label className="small mb-0 text-nowrap" htmlFor="panel-port">{t('connexionOutput.comport')}</label>
              <select
                id="panel-port"
                className="form-select form-select-sm flex-grow-1 w-auto port-select"
                value={selectedPort}
                title={selected?.label}
                onChange={(e) => setSelectedPort(e.target.value)}
              >
                <option value="">—</option>
                {ports.map((p, i) => (
                  <option key={`${i}:${p.label}`} value={p.path} title={p.label} disabled={p.busy}>{p.label}</option>
                ))}
              </select>
              <button
                type="button"
                className="btn btn-sm btn-outline-secondary"
                title={t('connexionOutput.refresh')}
                aria-label={t('connexionOutput.refresh')}
                onClick={refresh}
              >
                ↻
              </button>
            </div>
            <div className="d-flex align-items-center gap-3">
              <div className="form-check mb-0">
                <input
                  id="panel-tenths"
                  className="form-check-input"
                  type="checkbox"
                  checked={tenths}
                  onChange={(e) => setTenths(e.target.checked)}
                />
                <label className="form-check-label small" htmlFor="panel-tenths">{t('connexionOutput.affichage')}</label>
              </div>
              <div className="d-flex align-items-center gap-2 ms-auto">
                <label className="small mb-0" htmlFor="panel-baud">Baud</label>
                <input
                  id="panel-baud"
                  className="form-control form-control-sm panel-baud"
                  type="number"
                  min={1200}
                  step={300}
                  value={baudText}
                  onChange={(e) => setBaudText(e.target.value)}
                />
              </div>
            </div>
          </>
        )}

        <div className="d-flex align-items-center gap-2">
          {type !== LED_SCOREBOARD && (
            <>
              <label className="small mb-0" htmlFor="panel-mode">Mode</label>
              <select id="panel-mode" className="form-select form-select-sm w-auto" value={mode} onChange={(e) => chooseMode(e.target.value)}>
                {MODES.map(([value, key]) => <option key={value} value={value}>{t(key)}</option>)}
              </select>
            </>
          )}
          {type === MODULO && (
            <>
              <label className="small mb-0 text-nowrap" htmlFor="panel-brightness">{t('connexionOutput.brightness')}</label>
              <select
                id="panel-brightness"
                className="form-select form-select-sm w-auto"
                value={brightness}
                onChange={(e) => setBrightness(e.target.value)}
              >
                {BRIGHTNESS.map(([value, text]) => <option key={value} value={value}>{text}</option>)}
              </select>
            </>
          )}
          <div className="ms-auto">{action}</div>
        </div>

        <div className="small text-secondary" data-testid="panel-info">
          {type === WINDOW || type === LED_SCOREBOARD ? <RichText i18nKey={INFO[type]} /> : t(INFO[type])}
        </div>
      </div>
    );
  // The handlers read nothing but these and the setters.
  }, [t, ports, selectedPort, type, mode, brightness, connected, baudText, tenths, onScoreboardControl]);

  return form;
}
