// The panel as a user meets it: click the pet, see the panel's screen, click its buttons, read
// the QR code off the screen. Shared by the sign-in tests and the sign-in benchmark.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import jsQR from 'jsqr';
import { freshDataHome } from './app.mjs';
import { waitFor } from './proc.mjs';
import * as x11 from './x11.mjs';

/** The screen the panel shows ("loading", "qr", "adopt", "select", "chat", "adopter"). */
export function panelScreen(panel) {
  return panel.eval(() => document.querySelector('[data-view="panel"]')?.getAttribute('data-screen') ?? null);
}

export function waitScreen(panel, screen, { timeout = 15000 } = {}) {
  return waitFor(async () => (await panelScreen(panel)) === screen, { timeout, what: `the panel's "${screen}" screen` });
}

/** Viewport rectangle of the first element matching `selector` (and containing `text`), or null. */
export function rectOf(page, selector, text = null) {
  return page.eval(
    (sel, t) => {
      const el = [...document.querySelectorAll(sel)].find((e) => t === null || e.textContent.includes(t));
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
    },
    selector,
    text,
  );
}

/** Resolves once the page has drawn two more display frames (what the DOM shows is on screen). */
export function painted(page) {
  return page.eval(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));
}

/** A real click in the middle of an element of a window's page (scale 1). */
export async function clickElement(app, page, selector, text = null) {
  const r = await waitFor(() => rectOf(page, selector, text), { what: `${selector}${text ? ` "${text}"` : ''} on screen` });
  const g = await app.geometry(page.label);
  await x11.click(Math.round(g.x + r.x + r.width / 2), Math.round(g.y + r.y + r.height / 2));
}

/**
 * Moves the pet (scale 1) to the lower left, clear of the panel wherever it shows: centred on
 * the screen (show_panel), or above the pet (a click). On this 800 px screen the pet's own first
 * place, the bottom centre, leaves no room above it for the panel, which then opens below.
 */
export function petClearOfPanel(app) {
  return movePet(app, PET_CLEAR_OF_PANEL, 'the pet clear of the panel');
}

/** Moves the pet (scale 1) with move_pet_window and waits until the X server has it there. */
export async function movePet(app, place, what) {
  const pet = await app.page('pet');
  const r = await pet.call('command', 'move_pet_window', place);
  if (!r.ok) throw new Error(`move_pet_window refused: ${r.error}`);
  await waitFor(async () => {
    const g = await app.geometry('pet');
    return g.x === place.x && g.y === place.y;
  }, { what });
}
const PET_CLEAR_OF_PANEL = { x: 200, y: 560 };

/** A real click on the middle of the pet window. */
export async function clickPet(app) {
  const g = await app.geometry('pet');
  await x11.click(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
}

/** Decodes the QR code shown in the panel from a screenshot; resolves with its text, or null. */
export async function readQrFromScreen(app, panel, file) {
  const r = await rectOf(panel, 'img.qr');
  if (!r) return null;
  const loaded = await panel.eval(() => {
    const img = document.querySelector('img.qr');
    return Boolean(img?.complete && img.naturalWidth > 0);
  });
  if (!loaded) return null;
  const g = await app.geometry('panel');
  await x11.screenshot(file);
  // A margin of white around the code helps the reader find it.
  const pad = 12;
  const x = Math.max(0, Math.round(g.x + r.x) - pad);
  const y = Math.max(0, Math.round(g.y + r.y) - pad);
  const w = Math.round(r.width) + 2 * pad;
  const h = Math.round(r.height) + 2 * pad;
  const rgb = await x11.region(file, x, y, w, h);
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let i = 0, j = 0; i < w * h * 3; i += 3, j += 4) {
    rgba[j] = rgb.data[i];
    rgba[j + 1] = rgb.data[i + 1];
    rgba[j + 2] = rgb.data[i + 2];
    rgba[j + 3] = 255;
  }
  return jsQR(rgba, w, h)?.data ?? null;
}

/**
 * A desktop whose default web browser is a script that records the pages it is asked to open.
 * Pass `config` as XDG_CONFIG_HOME; the .desktop entry goes under `dataHome`. `schemes` are the
 * URL schemes it takes (http and https unless told).
 */
export function recordingBrowser(dataHome, { schemes = ['http', 'https'] } = {}) {
  const root = freshDataHome('browser');
  const record = join(root, 'opened.txt');
  const script = join(root, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(dataHome, 'applications');
  mkdirSync(apps, { recursive: true });
  const types = schemes.map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, 'recording-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=browser\nExec=${script} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  );
  const config = join(root, 'config');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'mimeapps.list'), `[Default Applications]\n${types.map((t) => `${t}=recording-browser.desktop`).join('\n')}\n`);
  return { config, opened: () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n').filter(Boolean) : []) };
}

/**
 * Mean colour of the coloured pixels of the pet window (the creature's glow; the desktop behind
 * it is grey): [r, g, b], or null when too little colour shows.
 */
export async function petGlow(app, file) {
  const g = await app.geometry('pet');
  await x11.screenshot(file);
  const px = await x11.region(file, g.x, g.y, g.width, g.height);
  const sum = [0, 0, 0];
  let n = 0;
  for (let i = 0; i < px.data.length; i += 3) {
    const [r, gr, b] = [px.data[i], px.data[i + 1], px.data[i + 2]];
    if (Math.max(r, gr, b) - Math.min(r, gr, b) < 8) continue;
    sum[0] += r;
    sum[1] += gr;
    sum[2] += b;
    n++;
  }
  return n < 50 ? null : sum.map((s) => Math.round(s / n));
}
