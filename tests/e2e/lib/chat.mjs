// Helpers for whole-application tests of the chat and adopter screens: a bound pet stored the
// way the panel stores it, real clicks on page elements, real typing, what the desktop pet shows,
// and stub language-model tools.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as x11 from './x11.mjs';
import { run, waitFor } from './proc.mjs';
import { movePet, petClearOfPanel } from './panel.mjs';

/**
 * Writes executable stubs named after language-model tools into `dir`. Each prints `reply`
 * (after `delaySeconds`) whatever it is asked; `ollama list` names one model.
 */
export function stubTools(dir, names, { reply = '咕噜咕噜，我在这儿。', delaySeconds = 0 } = {}) {
  mkdirSync(dir, { recursive: true });
  const quoted = `'${reply.replaceAll("'", `'\\''`)}'`;
  for (const name of names) {
    const list = name === 'ollama' ? `if [ "$1" = list ]; then printf 'NAME ID SIZE MODIFIED\\nstub:latest 1 1 GB now\\n'; exit 0; fi\n` : '';
    writeFileSync(join(dir, name), `#!/bin/sh\n${list}sleep ${delaySeconds}\nprintf '%s\\n' ${quoted}\n`);
    chmodSync(join(dir, name), 0o755);
  }
  return dir;
}

/**
 * Stores a binding as the panel does (the token in the keyring through the host, the rest in
 * page storage), then reloads both pages so they start with it.
 */
export async function storeBinding(app, binding) {
  const panel = await app.page('panel');
  const { token, ...rest } = binding;
  const stored = await panel.eval(
    (t, record) =>
      window.webkit.messageHandlers.tidewisp
        .postMessage({ kind: 'facility', name: 'credentials.set', args: { name: 'tidewisp_token', secret: t } })
        .then(() => {
          localStorage.setItem('tidewisp_binding', JSON.stringify(record));
          return true;
        }),
    token,
    rest,
  );
  if (!stored) throw new Error('the binding was not stored');
  await reload(app, 'pet');
  await reload(app, 'panel');
}

/** Reloads a window's page and waits until it has loaded again. */
export async function reload(app, label) {
  const page = await app.page(label);
  const marker = await page.eval(() => (window.__reloadMarker = Math.random()));
  await page.eval(() => void setTimeout(() => location.reload(), 0));
  await waitFor(
    async () => {
      try {
        return await page.eval((m) => window.__reloadMarker !== m && document.readyState === 'complete', marker);
      } catch {
        return false;
      }
    },
    { what: `page "${label}" reloaded`, timeout: 20000 },
  );
  return page;
}

/** The stored binding as page storage holds it (never the token). */
export function storedRecord(panel) {
  return panel.eval(() => JSON.parse(localStorage.getItem('tidewisp_binding') ?? 'null'));
}

/** Where the tests put the pet (logical pixels, scale 1): room for the panel above it. */
const PET_PLACE = { x: 300, y: 580 };

/**
 * Shows the panel beside the pet the way the pet's click does (unless it is shown already), and
 * waits until it is on screen with `selector`.
 */
export async function showPanel(app, selector) {
  const pet = await app.page('pet');
  await petClearOfPanel(app);
  const panel = await app.page('panel');
  if (!(await app.geometry('panel')).viewable) {
    // The pet places itself when its page starts; the panel goes beside it once it is there.
    await waitFor(() => pet.eval(() => document.querySelector('[data-view="pet"]')?.dataset.started === 'true'), { what: 'the pet page started' });
    let last = null;
    await waitFor(async () => {
      const g = JSON.stringify(await app.geometry('pet'));
      const still = g === last;
      last = g;
      return still;
    }, { what: 'the pet in its place', interval: 300 });
    // Where the whole panel fits above the pet: the pet always stays on top, so a panel that
    // overlaps it would have part of its buttons under the pet.
    await movePet(app, PET_PLACE, 'the pet moved out of the way');
    const r = await pet.call('command', 'toggle_panel');
    if (!r.ok) throw new Error(`toggle_panel refused: ${r.error}`);
  }
  await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel shown' });
  if (selector) await waitFor(() => panel.eval((s) => !!document.querySelector(s), selector), { what: `${selector} in the panel`, timeout: 20000 });
  return panel;
}

/** Screen position (physical pixels) of the centre of the first element matching `selector`. */
export async function centreOf(app, label, selector) {
  const page = await app.page(label);
  const box = await waitFor(
    () =>
      page.eval((s) => {
        const el = document.querySelector(s);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2, ratio: devicePixelRatio } : null;
      }, selector),
    { what: `${selector} laid out in "${label}"` },
  );
  const g = await app.geometry(label);
  return { x: Math.round(g.x + box.x * box.ratio), y: Math.round(g.y + box.y * box.ratio) };
}

/** A real click of the pointer on the element. */
export async function clickOn(app, label, selector) {
  const { x, y } = await centreOf(app, label, selector);
  await x11.click(x, y);
}

/** Real key presses into the focused window. */
export const typeText = (text) => x11.xdotool('type', '--delay', 15, text);
export const pressKey = (key) => x11.xdotool('key', key);

/** What the clipboard holds now (the CLIPBOARD selection). */
export async function clipboardText() {
  return run('xclip', ['-o', '-selection', 'clipboard']);
}

/** Texts of the panel's chat bubbles (and notes of failed replies), as "role:text". */
export function bubbles(panel) {
  return panel.eval(() =>
    [...document.querySelectorAll('.chat .row')].map((row) => `${row.dataset.role}:${row.querySelector('.bubble, .note').textContent}`),
  );
}

/**
 * What the desktop pet shows: its activity and mood as the pet page drew them last, and its
 * speech bubble's text ('' without one).
 */
export function petShows(pet) {
  return pet.eval(() => {
    const view = document.querySelector('[data-view="pet"]');
    const drawn = view?.querySelector('[data-activity]') ?? view;
    const bubble = view?.querySelector('.bubble');
    return {
      activity: drawn?.dataset.activity ?? null,
      mood: drawn?.dataset.mood ?? null,
      accent: drawn?.dataset.accent ?? null,
      bubble: bubble && getComputedStyle(bubble).display !== 'none' ? bubble.textContent.trim() : '',
    };
  });
}

/**
 * Samples what the desktop pet shows every `interval` ms until stopped; resolves the list of
 * distinct consecutive observations with the time each was first seen.
 */
export function watchPet(pet, interval = 150) {
  const seen = [];
  let stopped = false;
  const start = Date.now();
  const done = (async () => {
    // One more look after the stop, so the last state the test waited for is in the list.
    for (let final = false; !final; ) {
      final = stopped;
      const now = await petShows(pet).catch(() => null);
      const last = seen.at(-1);
      if (now && (!last || last.activity !== now.activity || last.bubble !== now.bubble || last.mood !== now.mood)) {
        seen.push({ ...now, at: Date.now() - start });
      }
      if (!final) await new Promise((r) => setTimeout(r, interval));
    }
    return seen;
  })();
  return { seen, stop: () => ((stopped = true), done) };
}
