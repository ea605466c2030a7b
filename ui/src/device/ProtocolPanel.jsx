import { useState } from 'react';
import { useTranslation } from '../i18n/useTranslation.js';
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

function SelectField({ id, className, label, value, onChange, options }) {
  return (
    <div className={className}>
      <label className="form-label small mb-0 text-nowrap" htmlFor={id}>{label}</label>
      <select id={id} className="form-select form-select-sm" value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([optionValue, text]) => <option key={optionValue} value={optionValue}>{text}</option>)}
      </select>
    </div>
  );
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
          <SelectField
            id="protocol-protocol"
            className="col-5"
            label={t('protocolPanel.protocol')}
            value={settings.protocol}
            onChange={(value) => update('protocol', value)}
            options={PROTOCOLS.map(({ value, label }) =>
              [value, t(`protocolPanel.protocols.${value}`, { defaultValue: label })])}
          />
          <SelectField
            id="protocol-tick"
            className="col-3"
            label={t('protocolPanel.tickOut')}
            value={settings.time_tick_out}
            onChange={(value) => update('time_tick_out', value)}
            options={TICKS.map((tick) =>
              [tick, t(`protocolPanel.ticks.${tick.replace('.', '_')}`, { defaultValue: tick })])}
          />
          <SelectField
            id="protocol-baudrate"
            className="col-4"
            label={t('protocolPanel.baudrate')}
            value={settings.baudrate}
            onChange={(value) => update('baudrate', Number(value))}
            options={BAUDRATES.map((rate) => [rate, rate])}
          />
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
