// Headless Debian Chromium with a fresh profile. Without the background-networking
// flags Chromium keeps reaching out to the network, which these machines do not have.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage',
];

export const WINDOW = { width: 475, height: 800 };
/** How long any wait of the browser tests may take before it fails. */
export const WAIT_MS = 60_000;

/** Opens a browser context; close() also removes its profile folder. */
export async function openBrowser({ locale = 'en-GB', timezoneId = 'Europe/Brussels' } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'valdrin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VALDRIN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: WINDOW,
    locale,
    timezoneId,
    timeout: WAIT_MS,
  });
  // Generous: a loaded machine only makes a wait longer, and Chromium's first page load
  // there can take many seconds.
  context.setDefaultTimeout(WAIT_MS);
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
