// Draws the public board's images from the SVG sources beside this script into
// ui/public, at their fixed pixel sizes, with Debian's Chromium.
// Usage (from ui/): node art/render.mjs
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const publicDir = join(here, '..', 'public');
const IMAGES = [
  { source: 'brenmoor.svg', target: 'brenmoor.png', width: 130, height: 130 },
  { source: 'equipe.svg', target: 'equipe.png', width: 185, height: 86 },
  { source: 'scoreboard_bg.svg', target: 'equipe/scoreboard/scoreboard_bg.png', width: 1920, height: 1080 },
];

const browser = await chromium.launch({
  executablePath: process.env.VALDRIN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  for (const { source, target, width, height } of IMAGES) {
    const page = await browser.newPage({ viewport: { width, height } });
    const svg = await readFile(join(here, source), 'utf8');
    await page.setContent(`<style>html,body{margin:0;background:transparent}svg{display:block}</style>${svg}`);
    await page.screenshot({ path: join(publicDir, target), omitBackground: true });
    await page.close();
    console.log(`${target} ${width}x${height}`);
  }
} finally {
  await browser.close();
}
