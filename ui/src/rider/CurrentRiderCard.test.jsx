import { beforeEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import i18n from '../i18n/index.js';
import CurrentRiderCard from './CurrentRiderCard.jsx';
import { EMPTY_RIDER_STATE } from './riderState.js';

beforeEach(() => i18n.changeLanguage('en'));

const text = (id) => screen.queryByTestId(id)?.textContent ?? null;
const draw = (fields) => render(<CurrentRiderCard rider={{ ...EMPTY_RIDER_STATE, ...fields }} />);

describe('CurrentRiderCard', () => {
  it.each([
    ['nothing yet', {}, { 'rider-name': '—', 'rider-horse': '—', 'rider-start': 'Start No: — ',
      'rider-time': '—', 'rider-countdown': '—', 'rider-faults': '0', 'rider-rank': null, 'rider-fence': null }],
    ['running without a time', { running: true }, { 'rider-time': '0.0', 'rider-countdown': '—' }],
    ['countdown without a value', { countDown: true }, { 'rider-time': '—', 'rider-countdown': '0.0' }],
    ['a rider', { rider: 'Anna', horse: 'Bolt', startNo: 12, id: 7, rank: 1, faults: 4, time: '12.3' },
      { 'rider-name': 'Anna', 'rider-horse': 'Bolt', 'rider-start': 'Start No: 12 (7)', 'rider-rank': 'Rank: 1',
        'rider-faults': '4', 'rider-time': '12.3' }],
    ['a penalty code', { fenceFaults: '555' }, { 'rider-fence': 'Fence fault: NS' }],
    ['fence faults 0', { fenceFaults: '0' }, { 'rider-fence': 'Fence fault: 0' }],
    ['a text that is no code', { fenceFaults: '999.0' }, { 'rider-fence': 'Fence fault: 999.0' }],
    ['rank 999, which means no rank', { rank: 999 }, { 'rider-rank': 'Rank: —' }],
    ['values that are not texts', { rider: { first: 'A' }, rank: true }, { 'rider-name': '{"first":"A"}', 'rider-rank': 'Rank: true' }],
  ])('%s', (_, fields, expected) => {
    draw(fields);
    for (const [id, value] of Object.entries(expected)) expect(text(id), id).toBe(value);
  });

  it.each([
    [{ isEliminated: true }, ['Eliminated']],
    [{ isRetired: true }, ['Retired']],
    [{}, []],
  ])('badges of %j', (fields, badges) => {
    const { container } = draw(fields);
    expect([...container.querySelectorAll('.badge.text-bg-danger')].map((b) => b.textContent)).toEqual(badges);
  });

  it('speaks the page language', async () => {
    await i18n.changeLanguage('fr');
    draw({ isEliminated: true });
    expect(screen.getByText('Eliminé')).toBeTruthy();
    expect(screen.getByText('Cavalier en piste')).toBeTruthy();
  });
});
