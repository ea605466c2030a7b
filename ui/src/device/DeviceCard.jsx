import { useTranslation } from '../i18n/useTranslation.js';
import CardHeading from '../pages/CardHeading.jsx';
import ProtocolPanel from './ProtocolPanel.jsx';
import { portName } from './portName.js';

/** The device card: protocol form, port select, refresh and Connect / Disconnect. */
export default function DeviceCard({
  connected, portLabels, selectedPort, onSelectPort, onRefresh, onConnect, onDisconnect,
  protocolShown, onToggleProtocol, protocolPanelProps,
}) {
  const { t } = useTranslation();
  return (
    <section className="card mb-2" aria-labelledby="device-card-title">
      <div className="card-body p-2">
        <CardHeading
          id="device-card-title"
          className="mb-2"
          title={t('cardtitles.connexionNalvo')}
          buttonTitle={t('connexionbox.connexionTitle')}
          buttonText={protocolShown ? t('connexionbox.hide') : t('connexionbox.configure')}
          onToggle={onToggleProtocol}
        />
        {protocolShown && <ProtocolPanel {...protocolPanelProps} />}
        <div className="d-flex align-items-center gap-2">
          <label className="small mb-0" htmlFor="device-port">{t('connection.port')}</label>
          <select
            id="device-port"
            className="form-select form-select-sm flex-grow-1 w-auto port-select"
            value={selectedPort}
            disabled={connected}
            onChange={(e) => onSelectPort(e.target.value)}
          >
            <option value="">{`— ${t('common.select')} —`}</option>
            {portLabels.map((label, i) => {
              const name = portName(label);
              return <option key={`${i}:${label}`} value={name}>{name}</option>;
            })}
          </select>
          <button
            type="button"
            className="btn btn-sm btn-outline-secondary"
            title={t('connexionbox.refreshPort')}
            aria-label={t('connexionbox.refreshPort')}
            disabled={connected}
            onClick={onRefresh}
          >
            ↻
          </button>
          {connected ? (
            <button type="button" className="btn btn-sm btn-danger ms-auto" onClick={onDisconnect} data-testid="disconnect">
              {t('connection.disconnect')}
            </button>
          ) : (
            <button
              type="button"
              className="btn btn-sm btn-success ms-auto"
              data-testid="connect"
              disabled={!selectedPort}
              onClick={onConnect}
            >
              {t('connection.connect')}
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
