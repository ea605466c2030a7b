import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import i18n from './index.js';
import LanguageSwitcher from './LanguageSwitcher.jsx';

const pressed = () => screen.getAllByRole('button')
  .filter((b) => b.classList.contains('lang-btn-active'))
  .map((b) => b.getAttribute('aria-label'));

describe('LanguageSwitcher', () => {
  beforeEach(() => i18n.changeLanguage('en'));

  it('offers French, English and Dutch in that order, in a named group', () => {
    render(<LanguageSwitcher />);
    expect(screen.getByRole('group', { name: 'Language switcher' })).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => [b.title, b.textContent])).toEqual([
      ['Français', 'Français'], ['English', 'English'], ['Nederlands', 'Nederlands'],
    ]);
  });

  it.each([['nl-BE', ['Nederlands']], ['nl', ['Nederlands']], ['de', []], ['fr', ['Français']]])(
    'marks the active language for %s',
    async (language, active) => {
      await i18n.changeLanguage(language);
      render(<LanguageSwitcher />);
      expect(pressed()).toEqual(active);
    },
  );

  it('a click on another language switches and stores it; a click on the active one does nothing', async () => {
    await i18n.changeLanguage('de');
    render(<LanguageSwitcher />);
    fireEvent.click(screen.getByRole('button', { name: 'English' }));
    expect(i18n.language).toBe('en');
    expect(localStorage.getItem('lang')).toBe('en');
    expect(pressed()).toEqual(['English']);

    localStorage.removeItem('lang');
    fireEvent.click(screen.getByRole('button', { name: 'English' }));
    expect(localStorage.getItem('lang')).toBeNull();
  });
});
