import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import i18n from '../i18n/index.js';
import { installBridge, installSocket } from '../test/fakes.js';
import MainPage from '../pages/MainPage.jsx';
import { DEFAULT_LINE_MAPPING } from './lineMapping.js';

const settle = () => act(async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
});

beforeEach(async () => {
  await i18n.changeLanguage('en');
  installSocket();
});

async function openDialog() {
  const bridge = installBridge({ list_serial_ports: [] });
  render(<MainPage />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Configuration' }));
  return { bridge, dialog: screen.getByRole('dialog', { name: 'Line Configuration' }) };
}

const reflectorLabels = () => within(screen.getByRole('heading', { name: 'Line Reflector' }).closest('section'))
  .getAllByRole('row').map((r) => r.textContent);
const sent = (bridge) => bridge.calls.filter((c) => c.cmd === 'set_mapping').map((c) => c.args.entries);
const type = (dialog, label, value) => fireEvent.change(within(dialog).getByLabelText(label), { target: { value } });

describe('line mapping dialog', () => {
  it('edits the working list as typed and the reflector follows; the cross drops what was not saved', async () => {
    const { bridge, dialog } = await openDialog();
    expect(within(dialog).getAllByRole('textbox')).toHaveLength(10);
    type(dialog, 'Signal source 1', 'c3');
    type(dialog, 'Equipe Node 1', 'a ');
    expect(reflectorLabels()[0]).toBe('Nalvo: c3 → Equipe: a —');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    // The reflector shows what the back end was sent, and so does the dialog again.
    expect(reflectorLabels()[0]).toBe('Nalvo: 1 → Equipe: A—');
    expect(localStorage.getItem('lineMapping')).toBeNull();
    expect(sent(bridge)).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Configuration' }));
    expect(within(screen.getByRole('dialog')).getAllByRole('textbox').map((i) => i.value))
      .toEqual(DEFAULT_LINE_MAPPING.flatMap((e) => [e.source, e.mapped]));
  });

  it('the cross goes back to the last list saved, by Save or by Reset', async () => {
    const { bridge, dialog } = await openDialog();
    type(dialog, 'Signal source 1', ' c3 ');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Configuration' }));
    let again = screen.getByRole('dialog');
    type(again, 'Signal source 1', '7');
    fireEvent.click(within(again).getByRole('button', { name: 'Close' }));
    expect(reflectorLabels()[0]).toBe('Nalvo: c3 → Equipe: A—');
    expect(sent(bridge).at(-1)[0]).toEqual({ source: 'c3', mapped: 'A' });

    fireEvent.click(screen.getByRole('button', { name: 'Configuration' }));
    again = screen.getByRole('dialog');
    fireEvent.click(within(again).getByRole('button', { name: 'Reset' }));
    await settle();
    type(again, 'Signal source 1', '9');
    fireEvent.click(within(again).getByRole('button', { name: 'Close' }));
    expect(reflectorLabels()[0]).toBe('Nalvo: 1 → Equipe: A—');
    expect(sent(bridge)).toHaveLength(3);
  });

  it('adds, deletes and saves the cleaned list, then closes', async () => {
    const { bridge, dialog } = await openDialog();
    fireEvent.click(within(dialog).getByRole('button', { name: '+ Add row' }));
    type(dialog, 'Signal source 6', ' START ');
    type(dialog, 'Equipe Node 6', ' b');
    type(dialog, 'Equipe Node 5', ' ');
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Delete' })[0]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    const rows = [DEFAULT_LINE_MAPPING[1], DEFAULT_LINE_MAPPING[2], DEFAULT_LINE_MAPPING[3], { source: 'START', mapped: 'b' }];
    expect(sent(bridge).at(-1)).toEqual(rows);
    expect(JSON.parse(localStorage.getItem('lineMapping'))).toEqual(rows);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(reflectorLabels()).toEqual([
      'Nalvo: 2 → Equipe: A—', 'Nalvo: START → Equipe: b—', 'Nalvo: 3 → Equipe: 1—', 'Nalvo: 4 → Equipe: 2—',
    ]);
  });

  it('deleting every row and saving stores "[]" and sends an empty list', async () => {
    const { bridge, dialog } = await openDialog();
    for (let i = 0; i < 5; i += 1) fireEvent.click(within(dialog).getAllByRole('button', { name: 'Delete' })[0]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    expect(localStorage.getItem('lineMapping')).toBe('[]');
    expect(sent(bridge).at(-1)).toEqual([]);
    expect(reflectorLabels()).toEqual(['No mapped lines (configure your sources → Equipe)']);
  });

  it('reset stores and sends the five defaults at once and stays open showing them', async () => {
    const { bridge, dialog } = await openDialog();
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Delete' })[0]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Reset' }));
    await settle();
    expect(sent(bridge).at(-1)).toEqual(DEFAULT_LINE_MAPPING);
    expect(JSON.parse(localStorage.getItem('lineMapping'))).toEqual(DEFAULT_LINE_MAPPING);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(within(dialog).getAllByRole('textbox').map((i) => i.value))
      .toEqual(DEFAULT_LINE_MAPPING.flatMap((e) => [e.source, e.mapped]));
  });

  it('draws the help text with bold and code elements', async () => {
    const { dialog } = await openDialog();
    expect(within(dialog).getAllByText('C3', { selector: 'code' })).toHaveLength(1);
    expect(within(dialog).getByText('source signal', { selector: 'strong' })).toBeTruthy();
  });
});
