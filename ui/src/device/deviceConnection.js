// The device card's flows: port refresh, connect with the optional DTR raise and the
// device set-up, disconnect. Page state is reached through the callbacks handed in,
// so the flows read the settings as they are at each step.
import { invoke } from '../invoke.js';
import { storage, DTR_ON_CONNECT } from '../storage.js';
import { portName } from './portName.js';
import {
  nodeParamRequest, setupAlge, setupFdsBinary, setupThcom08, tickCode,
} from './setupFrames.js';

/** The object through which set-up frames reach the device port. */
export function createDeviceWriter(call = invoke) {
  return {
    write: (bytes) => call('serial_write_bytes', { data: Array.from(bytes) }),
  };
}

/**
 * Lists the ports; keeps the selection only while some label still names it.
 * A failing listing changes nothing.
 */
export async function refreshPorts({ call = invoke, setPortLabels, setSelectedPort }) {
  let labels;
  try {
    labels = await call('list_serial_ports');
  } catch {
    return;
  }
  if (!Array.isArray(labels)) return;
  setPortLabels(labels);
  setSelectedPort((selected) =>
    labels.some((label) => portName(label) === selected) ? selected : '');
}

/**
 * A page loaded again (the shell reloads it when its web process dies) may find the
 * connector that the earlier page started still running: show it as it is, with its
 * port selected, so that the operator can stop it. A port the listing misses is added
 * to the choices. A failing call changes nothing.
 */
export async function loadConnectorState({ call = invoke, setPortLabels, setSelectedPort, onRunning }) {
  let status;
  try {
    status = await call('connector_status');
  } catch {
    return false;
  }
  if (status?.running !== true) return false;
  if (typeof status.port === 'string' && status.port) {
    const name = portName(status.port);
    setPortLabels((labels) => (labels.some((label) => portName(label) === name) ? labels : [...labels, status.port]));
    setSelectedPort(name);
  }
  onRunning();
  return true;
}

/** The set-up that follows a successful connect, chosen by the protocol key. */
export async function runConnectSetup(settings, writer) {
  const protocol = String(settings?.protocol ?? '');
  if (protocol.includes('_alge')) {
    await setupAlge(writer);
  } else if (protocol.includes('_thcom08')) {
    await setupThcom08(writer);
  } else if (protocol.includes('_fds_binary')) {
    await setupFdsBinary(writer, tickCode(settings.time_tick_out), {
      wired: [1, 2],
      radio: [3, 4, 5, 6, 7, 8],
      readBack: true,
    });
    for (let k = 0; k <= 5; k += 1) {
      await writer.write(nodeParamRequest(k, k));
    }
  }
}

/**
 * Connect: start the connector, then raise DTR when the stored choice says so, then
 * send the set-up. Only a refused start leaves the page unconnected; a refused DTR
 * turns the choice off, and a failed set-up frame ends the set-up silently.
 */
export async function connectDevice(selectedPort, {
  call = invoke, writer, currentSettings, onConnected, onDtrRefused,
}) {
  if (!selectedPort) return false;
  const dtr = storage.get(DTR_ON_CONNECT) === '1';
  try {
    await call('start_connector', { port: portName(selectedPort) });
  } catch {
    return false;
  }
  onConnected();
  if (dtr) {
    try {
      await call('serial_set_signal', { dtr: true });
    } catch (error) {
      console.debug('DTR unsupported:', error);
      onDtrRefused();
    }
  }
  try {
    await runConnectSetup(currentSettings(), writer);
  } catch {
    // The link stays up; the operator can resend with "Apply now".
  }
  return true;
}

/** Disconnect: only a successful stop_connector ends the connected state. */
export async function disconnectDevice({ call = invoke, onDisconnected }) {
  try {
    await call('stop_connector');
  } catch {
    return false;
  }
  onDisconnected();
  return true;
}
