import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import i18n from '../i18n/index.js';
import { recordingWriter } from '../test/bytes.js';

let ProtocolPanel;
beforeEach(async () => {
  await i18n.changeLanguage('en');
  vi.resetModules();
  ({ default: ProtocolPanel } = await import('./ProtocolPanel.jsx'));
});

const settle = async () => { for (let i = 0; i < 30; i += 1) await Promise.resolve(); };

describe('ProtocolPanel', () => {
  it('starts from defaults for missing keys and reports the whole value on each change', () => {
    const onChange = vi.fn();
    render(<ProtocolPanel initial={{ protocol: 'usb_alge' }} onChange={onChange} />);
    expect(screen.getByLabelText('Protocol').value).toBe('usb_alge');
    expect(screen.getByLabelText('Tick out').value).toBe('1s');
    expect(screen.getByLabelText('Baudrate (RS232)').value).toBe('19200');
    fireEvent.change(screen.getByLabelText('Baudrate (RS232)'), { target: { value: '57600' } });
    expect(onChange).toHaveBeenLastCalledWith({
      protocol: 'usb_alge', baudrate: 57600, time_tick_out: '1s', apply_on_connect: true,
    });
    fireEvent.click(screen.getByRole('switch', { name: 'Apply on connect' }));
    expect(onChange).toHaveBeenLastCalledWith({
      protocol: 'usb_alge', baudrate: 57600, time_tick_out: '1s', apply_on_connect: false,
    });
  });

  it('lists the protocol and tick choices in their translated texts', async () => {
    await i18n.changeLanguage('fr');
    render(<ProtocolPanel initial={{}} />);
    const texts = (label) => Array.from(screen.getByLabelText(label).options, (o) => [o.value, o.textContent]);
    expect(texts('Protocole')).toEqual([
      ['usb_fds_binary', 'FDS binaire USB'], ['usb_thcom08', 'Tag Heuer THCOM08 (texte)'], ['usb_alge', 'ALGE (texte)'],
    ]);
    expect(texts('Sortie tick')).toEqual([['off', 'Off'], ['0.1s', '0,1 s'], ['1s', '1 s'], ['1min', '1 min']]);
  });

  it('"Apply now" is disabled without a writer', () => {
    render(<ProtocolPanel initial={{}} />);
    expect(screen.getByRole('button', { name: 'Apply now' }).disabled).toBe(true);
  });

  it.each([
    ['usb_alge', 3, '✅ CDC=ALGE + tick=100ms + synchro envoyés', '10 02 01 00 02 3C 00 03 10 03 C5 42'],
    ['usb_thcom08', 3, '✅ CDC=THCOM08 + tick=100ms + synchro envoyés', '10 02 01 00 02 3C 00 02 10 03 C4 41'],
    ['usb_fds_binary', 5, '✅ CDC=FDS Binary + tick appliqué + synchro envoyés', '10 02 01 00 02 3C 00 01 10 03 C3 40'],
  ])('"Apply now" with %s writes %d frames and reports', async (protocol, count, status, first) => {
    const writer = recordingWriter();
    const onStatus = vi.fn();
    render(<ProtocolPanel initial={{ protocol, time_tick_out: 'off' }} deviceWriter={writer} onStatus={onStatus} />);
    fireEvent.click(screen.getByRole('button', { name: 'Apply now' }));
    await settle();
    expect(writer.frames).toHaveLength(count);
    expect(writer.frames[0]).toBe(first);
    expect(onStatus).toHaveBeenCalledWith(status);
  });

  it('"Apply now" reports a refused write', async () => {
    const writer = recordingWriter({ failFrom: 2 });
    const onStatus = vi.fn();
    render(<ProtocolPanel initial={{}} deviceWriter={writer} onStatus={onStatus} />);
    fireEvent.click(screen.getByRole('button', { name: 'Apply now' }));
    await settle();
    expect(writer.frames).toHaveLength(1);
    expect(onStatus).toHaveBeenCalledWith('⚠️ applyNow error: serial port not open');
  });

  it('shows the page\'s DTR choice and hands its flips to the page', () => {
    const onToggleDtr = vi.fn();
    render(<ProtocolPanel initial={{}} dtrOnConnect onToggleDtr={onToggleDtr} />);
    const dtr = screen.getByRole('switch', { name: 'DTR on connect' });
    expect(dtr.checked).toBe(true);
    fireEvent.click(dtr);
    expect(onToggleDtr).toHaveBeenCalledTimes(1);
  });
});
