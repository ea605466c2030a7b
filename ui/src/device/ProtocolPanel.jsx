import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { setupAlge, setupFdsBinary, setupThcom08, tickCode } from './setupFrames.js';

export const PROTOCOLS = [
  { value: 'usb_fds_binary', label: 'USB · FDS Binary' },
  { value: 'usb_thcom08', label: 'USB · Tag Heuer / THCOM08' },
  { value: 'usb_alge', label: 'USB · ALGE' },
];
export const TICKS = ['off', '0.1s', '1s', '1min'];
export const BAUDRATES = [4800, 9600, 19200, 38400, 57600];

export const DEFAULT_PROTOCOL_SETTINGS = Object.freeze({
  protocol: 'usb_fds_binary',
  baudrate: 19200,
  time_tick_out: '1s',
  apply_on_connect: true,
});

function withDefaults(initial) {
  const settings = {};
  for (const [key, fallback] of Object.entries(DEFAULT_PROTOCOL_SETTINGS)) {
    settings[key] = initial?.[key] ?? fallback;
  }
  return settings;
}

/** "Apply now": the set-up for the chosen protocol, without read-back or node requests. */
export async function applyNow(settings, writer) {
  const protocol = String(settings.protocol ?? '');
  try {
    if (protocol.includes('_alge')) {
      await setupAlge(writer);
      return '✅ CDC=ALGE + tick=100ms + synchro envoyés';
    }
    if (protocol.includes('_thcom08')) {
      await setupThcom08(writer);
      return '✅ CDC=THCOM08 + tick=100ms + synchro envoyés';
    }
    if (protocol.includes('_fds_binary')) {
      await setupFdsBinary(writer, tickCode(settings.time_tick_out));
      return '✅ CDC=FDS Binary + tick appliqué + synchro envoyés';
    }
    return null;
  } catch (error) {
    return `⚠️ applyNow error: ${error instanceof Error ? error.message : String(error)}`;
  }
}

/** The Nalvo's protocol form; "Apply now" needs a device writer (a running connector). */
export default function ProtocolPanel({
  deviceWriter = null, initial, onChange, dtrOnConnect, onToggleDtr, onStatus,
}) {
  const { t } = useTranslation();
  const [settings, setSettings] = useState(() => withDefaults(initial));

  const update = (key, value) => {
    const next = { ...settings, [key]: value };
    setSettings(next);
    onChange?.(next);
  };

  const apply = async () => {
    if (!deviceWriter) return;
    const status = await applyNow(settings, deviceWriter);
    if (status !== null) onStatus?.(status);
  };

  return (
    <div className="card protocol-panel mb-2">
      <div className="card-body p-2">
        <div className="d-flex align-items-center justify-content-between mb-2">
          <span className="fw-semibold small">{t('protocolPanel.title')}</span>
          <div className="form-check form-switch mb-0">
            <input
              id="protocol-apply-on-connect"
              className="form-check-input"
              type="checkbox"
              role="switch"
              checked={settings.apply_on_connect}
              onChange={(e) => update('apply_on_connect', e.target.checked)}
            />
            <label className="form-check-label small" htmlFor="protocol-apply-on-connect">
              {t('protocolPanel.applyOnConnect')}
            </label>
          </div>
        </div>
        <div className="row g-2 mb-2">
          <div className="col-5">
            <label className="form-label small mb-0" htmlFor="protocol-protocol">{t('protocolPanel.protocol')}</label>
            <select
              id="protocol-protocol"
              className="form-select form-select-sm"
              value={settings.protocol}
              onChange={(e) => update('protocol', e.target.value)}
            >
              {PROTOCOLS.map(({ value, label }) => (
                <option key={value} value={value}>
                  {t(`protocolPanel.protocols.${value}`, { defaultValue: label })}
                </option>
              ))}
            </select>
          </div>
          <div className="col-3">
            <label className="form-label small mb-0" htmlFor="protocol-tick">{t('protocolPanel.tickOut')}</label>
            <select
              id="protocol-tick"
              className="form-select form-select-sm"
              value={settings.time_tick_out}
              onChange={(e) => update('time_tick_out', e.target.value)}
            >
              {TICKS.map((tick) => (
                <option key={tick} value={tick}>
                  {t(`protocolPanel.ticks.${tick.replace('.', '_')}`, { defaultValue: tick })}
                </option>
              ))}
            </select>
          </div>
          <div className="col-4">
            <label className="form-label small mb-0 text-nowrap" htmlFor="protocol-baudrate">{t('protocolPanel.baudrate')}</label>
            <select
              id="protocol-baudrate"
              className="form-select form-select-sm"
              value={settings.baudrate}
              onChange={(e) => update('baudrate', Number(e.target.value))}
            >
              {BAUDRATES.map((rate) => <option key={rate} value={rate}>{rate}</option>)}
            </select>
          </div>
        </div>
        <div className="d-flex align-items-center justify-content-between">
          <div className="form-check form-switch mb-0">
            <input
              id="protocol-dtr"
              className="form-check-input"
              type="checkbox"
              role="switch"
              checked={Boolean(dtrOnConnect)}
              onChange={() => onToggleDtr?.()}
            />
            <label className="form-check-label small" htmlFor="protocol-dtr">{t('protocolPanel.dtrOnConnect')}</label>
          </div>
          <button
            type="button"
            className="btn btn-sm btn-outline-primary"
            disabled={!deviceWriter}
            onClick={apply}
          >
            {t('protocolPanel.applyNow')}
          </button>
        </div>
      </div>
    </div>
  );
}
