// Builds the harness page (pages/browser/harness) into a temporary folder and opens it.
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, pagesDir } from './chromium.mjs';
import { serveFolder } from './server.mjs';

export const goldenDir = join(pagesDir, 'browser', 'golden');

export async function buildHarness() {
  const outDir = mkdtempSync(join(tmpdir(), 'jellyfish-harness-'));
  await build({
    configFile: false,
    root: join(pagesDir, 'browser', 'harness'),
    base: './',
    logLevel: 'warn',
    plugins: [svelte({ configFile: false })],
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      minify: false,
      rollupOptions: {
        input: {
          harness: join(pagesDir, 'browser', 'harness', 'index.html'),
          pet: join(pagesDir, 'browser', 'harness', 'pet.html'),
        },
      },
    },
  });
  return outDir;
}

/** Opens the harness in Chromium; golden pictures are served beside it under "golden/". */
export async function openHarness({ deviceScaleFactor = 1, viewport = { width: 800, height: 600 } } = {}) {
  const outDir = await buildHarness();
  // Same origin as the page, so the goldens can be read back from a canvas.
  if (existsSync(goldenDir)) cpSync(goldenDir, join(outDir, 'golden'), { recursive: true });
  const harnessServer = await serveFolder(outDir, '/');
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport, deviceScaleFactor });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(harnessServer.url + 'index.html');
  await page.waitForFunction(() => 'harness' in window);
  return {
    page,
    browser,
    errors,
    goldenUrl: (name) => `${harnessServer.url}golden/${name}.png`,
    async close() {
      await browser.close();
      await harnessServer.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
