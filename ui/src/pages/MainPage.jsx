import {
  memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState,
} from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from '../i18n/useTranslation.js';
import { invoke } from '../invoke.js';
import {
  storage, flagText, DTR_ON_CONNECT, SHOW_EXTERNAL_PANEL, SHOW_PROTOCOL_PANEL,
} from '../storage.js';
import { useHubSocket } from '../hub/useHubSocket.js';
import { MAIN_HUB_URL } from '../hub/wsUrl.js';
import { chooseClockZone, formatTicks } from '../hub/clockZone.js';
import DeviceCard from '../device/DeviceCard.jsx';
import CardHeading from './CardHeading.jsx';
import { NavigationActions, RunningTimeBadge, StatusBadges } from './NavigationBar.jsx';
import {
  connectDevice, createDeviceWriter, disconnectDevice, loadConnectorState, refreshPorts,
} from '../device/deviceConnection.js';
import { useLineMapping } from '../mapping/useLineMapping.js';
import LineMappingModal from '../mapping/LineMappingModal.jsx';
import PassagesLogModal from '../passages/PassagesLogModal.jsx';
import OutputPanel from '../output/OutputPanel.jsx';
import LineReflector from '../reflector/LineReflector.jsx';
import { useLineReflector } from '../reflector/useLineReflector.js';
import CurrentRiderCard from '../rider/CurrentRiderCard.jsx';
import { useRiderState } from '../rider/useRiderState.js';
import { installZoomBlock } from './zoomBlock.js';
import { countRender } from './renderCount.js';
import { useStableCallback } from './useStableCallback.js';

// The page renders on every running time (100 a second while a connector runs): each
// part that does not take the running time is memoized and gets stable props, so such a
// render touches the badge and the output form only.
const DeviceCardPart = memo(DeviceCard);
const LineReflectorPart = memo(LineReflector);
const CurrentRiderPart = memo(CurrentRiderCard);
const PassagesLogPart = memo(PassagesLogModal);
const LineMappingPart = memo(LineMappingModal);

// Not stored: every start begins with these values.
const INITIAL_PROTOCOL_SETTINGS = Object.freeze({
  protocol: 'usb_fds_binary',
  baudrate: 9600,
  time_tick_out: '1s',
  apply_on_connect: true,
});

const shownUnlessZero = (key) => storage.get(key) !== '0';
const logUnreadable = (error) => console.debug('WS JSON parse error:', error);
const ignoreStatus = () => {};

/** The operator's working surface: hub connection, device link and the cards. */
export default function MainPage() {
  const { t } = useTranslation();

  const [connected, setConnected] = useState(false);
  const [portLabels, setPortLabels] = useState([]);
  const [selectedPort, setSelectedPort] = useState('');
  const [lastRunningTime, setLastRunningTime] = useState(null);
  // From a Disconnect to the next Connect no connector ticks: a running time that comes
  // then was sent before the stop and would leave a stale time on the badge.
  const runningTimeStopped = useRef(false);
  const [utcZone, setUtcZone] = useState(true);
  const [protocolSettings, setProtocolSettings] = useState(INITIAL_PROTOCOL_SETTINGS);
  const settingsRef = useRef(protocolSettings);
  const [protocolShown, setProtocolShown] = useState(() => shownUnlessZero(SHOW_PROTOCOL_PANEL));
  const [outputShown, setOutputShown] = useState(() => shownUnlessZero(SHOW_EXTERNAL_PANEL));
  const [dtrOnConnect, setDtrOnConnect] = useState(() => storage.get(DTR_ON_CONNECT) === '1');
  const [mappingOpen, setMappingOpen] = useState(false);
  const [logOpen, setLogOpen] = useState(false);

  const deviceWriter = useMemo(() => createDeviceWriter(), []);
  const formatTime = useCallback((ms) => formatTicks(ms, utcZone), [utcZone]);
  const { rider, applyOutput, stopClock, carry: carryRiderClock } = useRiderState();
  const reflector = useLineReflector(formatTime);
  const lineMapping = useLineMapping();
  const loadMapping = lineMapping.load;

  // In the commit itself: a passive effect here would queue one more task per tick.
  useLayoutEffect(() => countRender('main'));

  // Mount: every command is started without waiting for the one before.
  useEffect(() => {
    invoke('serve_start').catch(() => {});
    const removeZoomBlock = installZoomBlock(window);
    loadMapping();
    // After the listing, so that the running connector's port is not dropped by it.
    refreshPorts({ setPortLabels, setSelectedPort })
      .then(() => loadConnectorState({ setPortLabels, setSelectedPort, onRunning: () => setConnected(true) }));
    return removeZoomBlock;
  }, [loadMapping]);

  const onHubMessage = (message) => {
    if (message.type === 'runningTime') {
      if (runningTimeStopped.current) return;
      // One render per running time, in the message's own task: no render is merged
      // with the next one when the page runs late, and no extra task is queued.
      flushSync(() => {
        setLastRunningTime({ time: message.time, ticks: message.ticks });
        const zone = chooseClockZone(message.time, message.ticks);
        if (zone !== null) setUtcZone(zone);
        carryRiderClock();
      });
    } else if (message.type === 'pulse') {
      reflector.hit(message.node, message.timeTicks);
    } else if (message.type === 'output') {
      applyOutput(message.payload);
    }
  };
  const onHubClosed = () => {
    stopClock();
    setLastRunningTime(null);
  };
  const hub = useHubSocket(MAIN_HUB_URL, { onMessage: onHubMessage, onClosed: onHubClosed, onUnreadable: logUnreadable });

  const sendPanelControl = useCallback((payload) => {
    try {
      hub.send(JSON.stringify({ type: 'panelControl', payload }));
    } catch (error) {
      console.debug('panelControl send failed:', error);
    }
  }, [hub.send]);

  const toggleStored = (key, value, setValue) => {
    setValue(!value);
    storage.set(key, flagText(!value));
  };

  const onProtocolChange = useStableCallback((next) => {
    settingsRef.current = next;
    setProtocolSettings(next);
  });
  const onToggleDtr = useStableCallback(() => toggleStored(DTR_ON_CONNECT, dtrOnConnect, setDtrOnConnect));
  const onToggleProtocol = useStableCallback(
    () => toggleStored(SHOW_PROTOCOL_PANEL, protocolShown, setProtocolShown));
  const onToggleOutput = useStableCallback(() => toggleStored(SHOW_EXTERNAL_PANEL, outputShown, setOutputShown));
  const onRefresh = useStableCallback(() => refreshPorts({ setPortLabels, setSelectedPort }));

  const onConnect = useStableCallback(() => connectDevice(selectedPort, {
    writer: deviceWriter,
    currentSettings: () => settingsRef.current,
    onConnected: () => {
      runningTimeStopped.current = false;
      setConnected(true);
    },
    onDtrRefused: () => {
      setDtrOnConnect(false);
      storage.set(DTR_ON_CONNECT, '0');
    },
  }));
  const onDisconnect = useStableCallback(() => disconnectDevice({
    onDisconnected: () => {
      runningTimeStopped.current = true;
      setConnected(false);
      setLastRunningTime(null);
    },
  }));

  const openMapping = useCallback(() => setMappingOpen(true), []);
  const closeMapping = useCallback(() => setMappingOpen(false), []);
  const openLog = useCallback(() => setLogOpen(true), []);
  const closeLog = useCallback(() => setLogOpen(false), []);

  const protocolPanelProps = useMemo(() => ({
    deviceWriter: connected ? deviceWriter : null,
    initial: protocolSettings,
    onChange: onProtocolChange,
    dtrOnConnect,
    onToggleDtr,
    // The form's status texts are shown nowhere on this page.
    onStatus: ignoreStatus,
  }), [connected, deviceWriter, protocolSettings, onProtocolChange, dtrOnConnect, onToggleDtr]);

  // Looked up once per language, not in each of the renders the running time makes.
  const texts = useMemo(() => ({
    rtTitle: t('badges.rtTitle'),
    outputTitle: t('connexionOutput.connexionTitle'),
    outputButtonTitle: t('connexionbox.connexionTitle'),
    outputHide: t('connexionOutput.hide'),
    outputConfigure: t('connexionOutput.configure'),
  }), [t]);

  const outputFields = useMemo(() => ({
    startNo: rider.startNo,
    rider: rider.rider,
    horse: rider.horse,
    time: rider.time,
    rank: rider.rank,
    faults: rider.faults,
    totalFaults: rider.totalFaults,
    timeAdded: rider.timeAdded,
    countDown: rider.countDown,
    countDownValue: rider.countDownValue,
    running: rider.running,
  }), [rider]);

  return (
    <div className="main-page bg-body text-body" data-bs-theme="dark">
      {/* Two groups: at the window's width the buttons and flags take a second row. */}
      <nav className="navbar sticky-top bg-body-tertiary border-bottom px-2 py-1 gap-1 main-nav">
        <div className="d-flex align-items-center gap-1 flex-nowrap">
          <StatusBadges hubOpen={hub.open} connected={connected} />
          <RunningTimeBadge time={lastRunningTime?.time} title={texts.rtTitle} />
        </div>
        <NavigationActions onOpenMapping={openMapping} onOpenLog={openLog} />
      </nav>

      <main className="container-fluid px-2 pt-2">
        <DeviceCardPart
          connected={connected}
          portLabels={portLabels}
          selectedPort={selectedPort}
          onSelectPort={setSelectedPort}
          onRefresh={onRefresh}
          onConnect={onConnect}
          onDisconnect={onDisconnect}
          protocolShown={protocolShown}
          onToggleProtocol={onToggleProtocol}
          protocolPanelProps={protocolPanelProps}
        />

        <section className="card mb-2" aria-labelledby="output-card-title">
          <div className="card-body p-2">
            <CardHeading
              id="output-card-title"
              title={texts.outputTitle}
              buttonTitle={texts.outputButtonTitle}
              buttonText={outputShown ? texts.outputHide : texts.outputConfigure}
              onToggle={onToggleOutput}
            />
            {outputShown && (
              <OutputPanel
                output={outputFields}
                runningTime={lastRunningTime}
                onScoreboardControl={sendPanelControl}
              />
            )}
          </div>
        </section>

        <LineReflectorPart lines={reflector.lines} mapping={lineMapping.mapping} />
        <CurrentRiderPart rider={rider} />
      </main>

      <PassagesLogPart open={logOpen} onClose={closeLog} />
      <LineMappingPart
        open={mappingOpen}
        onClose={closeMapping}
        mapping={lineMapping.mapping}
        edit={lineMapping.edit}
        save={lineMapping.save}
        dropEdits={lineMapping.dropEdits}
      />
    </div>
  );
}
