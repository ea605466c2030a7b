import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import i18n from './index.js';
import RichText from './RichText.jsx';

describe('RichText', () => {
  it.each([
    ['en', 'source signal', 'Map a source signal (e.g. C3, 3, A, START)'],
    ['nl', 'bronsignaal', 'Koppel een bronsignaal (bijv. C3, 3, A, START)'],
  ])('draws the tags of configModal.help as elements (%s)', async (code, strong, start) => {
    await i18n.changeLanguage(code);
    const { container } = render(<RichText i18nKey="configModal.help" />);
    expect(container.querySelector('strong').textContent).toBe(strong);
    expect(Array.from(container.querySelectorAll('code'), (c) => c.textContent))
      .toEqual(['C3', '3', 'A', 'START', 'A', '1', '2', '3']);
    expect(container.textContent.startsWith(start)).toBe(true);
    expect(container.innerHTML).not.toContain('&lt;');
  });

  it('draws a plain rich-text key as its text', async () => {
    await i18n.changeLanguage('fr');
    const { container } = render(<RichText i18nKey="connexionOutput.infoLED" />);
    expect(container.innerHTML).toBe('Ouvre un panneau pour écran LED.');
  });
});
