// The pet window's page on the real window system, with the reference pet service: where the
// pet first appears, a real drag that survives a restart, a real click that opens the panel,
// and a poke that shows on screen.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';
import { sleep, waitFor } from './lib/proc.mjs';
import { serviceClient, signedInWithPet, startService } from './lib/service.mjs';

// lib/with-desktop's screen.
const SCREEN = { width: 1280, height: 800 };
const REFRESH_MS = 5000;

let service;
before(async () => {
  service = await startService();
});
after(async () => {
  await service?.close();
});

/** The page's saved position, parsed, or null. */
const savedPosition = (pet) => pet.eval(() => JSON.parse(localStorage.getItem('tidewisp_pet_pos') ?? 'null'));

async function petAt(app, x, y, what) {
  let last;
  return waitFor(async () => {
    last = await app.geometry('pet');
    return last.viewable && last.x === x && last.y === y ? last : null;
  }, { what: `${what} (last seen ${JSON.stringify(last)})` });
}

describe('placing and dragging the pet', () => {
  test('first start puts the pet at the bottom centre; a real drag moves it and survives a restart', async () => {
    const dataHome = freshDataHome('pet-drag');
    let app = await launchApp({ dataHome, serviceUrl: service.url });
    try {
      let pet = await app.page('pet');
      // 160 x 200 centred, its bottom edge 80 above the screen's bottom.
      const home = await petAt(app, (SCREEN.width - 160) / 2, SCREEN.height - 200 - 80, 'the pet at the bottom centre');
      assert.deepEqual([home.x, home.y, home.width, home.height], [560, 520, 160, 200]);
      assert.equal(await savedPosition(pet), null);

      await x11.drag(home.x + 80, home.y + 110, -300, -250);
      const saved = await waitFor(() => savedPosition(pet), { what: 'the position saved' });
      assert.deepEqual(saved, { x: 260, y: 270 });
      await petAt(app, 260, 270, 'the pet where it was dropped');
      // A drag is no click: the panel stays hidden.
      assert.equal((await x11.geometry(await app.xwindow('panel'))).viewable, false);
      await app.close();

      app = await launchApp({ dataHome, serviceUrl: service.url });
      pet = await app.page('pet');
      await petAt(app, 260, 270, 'the pet where it was left, after a restart');
    } finally {
      await x11.mouseUp().catch(() => {});
      await app.close();
    }
  });
});

describe('clicking the pet', () => {
  test('a real click opens the panel beside the pet, a second one closes it; unknown routes show the routing error', async () => {
    const app = await launchApp({ serviceUrl: service.url });
    try {
      const pet = await app.page('pet');
      await petAt(app, 560, 520, 'the pet at the bottom centre');
      // Room above the pet for the panel (on this 800 px screen the bottom centre has none).
      assert.equal((await pet.call('command', 'move_pet_window', { x: 600, y: 560 })).ok, true);
      const g = await petAt(app, 600, 560, 'the pet moved up');
      await x11.click(g.x + 80, g.y + 110);
      const panelWid = await app.xwindow('panel');
      const panel = await waitFor(async () => {
        const p = await x11.geometry(panelWid);
        return p.viewable ? p : null;
      }, { what: 'the panel shown' });
      // Centred above the pet, its whole frame (title bar included) 8 px above the pet window,
      // the first time it opens too.
      const [left, right, top, bottom] = (await x11.frameExtents(panelWid)) ?? [0, 0, 0, 0];
      assert.ok(top > 0, 'openbox gives the panel a title bar');
      const frame = { x: panel.x - left, y: panel.y - top, width: panel.width + left + right, height: panel.height + top + bottom };
      assert.deepEqual([frame.x + Math.floor(frame.width / 2), frame.y + frame.height], [600 + 80, 560 - 8]);
      await sleep(500);
      await x11.screenshot(join(ARTIFACTS, 'pet-page-click-panel.png'));
      assert.deepEqual(await app.geometry('pet'), g, 'the click did not move the pet');
      assert.equal(await savedPosition(pet), null);

      // (elsewhere on the pet: xdotool's synchronous move waits for a move that would not come)
      await x11.click(g.x + 70, g.y + 120);
      await waitFor(async () => !(await x11.geometry(panelWid)).viewable, { what: 'the panel hidden again' });

      // A path that names no page: the root document shows its routing error.
      await pet.eval(() => {
        location.href = '/no/such/page';
      });
      const shown = await waitFor(() => pet.eval(() => {
        const h1 = document.querySelector('h1');
        return h1 ? { path: location.pathname, status: h1.textContent, message: document.querySelector('p')?.textContent } : null;
      }), { what: 'the routing error' });
      assert.deepEqual(shown, { path: '/no/such/page', status: '404', message: 'Not Found' });
    } finally {
      await app.close();
    }
  });
});

describe('the bound pet', () => {
  test('a poke made through the service shows its colour and bubble within one refresh period', async (t) => {
    // A sleepy pet: the poke wakes it (neutral mood, other colours) with a message.
    const { token, pet: adopted } = await signedInWithPet(service.url, { petId: 'yue' });
    const app = await launchApp({ serviceUrl: service.url });
    const under = await x11.backdrop('#d8dde3', { x: 500, y: 440, width: 280, height: 340 });
    try {
      const pet = await app.page('pet');
      const g = await petAt(app, 560, 520, 'the pet at the bottom centre');

      // Bind the pet the way the panel does: the record in page storage, the token in the
      // keyring, then "binding-updated" to every window (from the panel's page: the calls are its).
      const panel = await app.page('panel');
      const stored = await panel.eval(async (t, p) => {
        const bridge = window.webkit.messageHandlers.tidewisp;
        localStorage.setItem('tidewisp_binding', JSON.stringify({ active_pet_id: p.id, active_pet: p }));
        await bridge.postMessage({ kind: 'facility', name: 'credentials.set', args: { name: 'tidewisp_token', secret: t } });
        await bridge.postMessage({ kind: 'event', name: 'emit', args: { event: 'binding-updated', payload: {} } });
        return localStorage.getItem('tidewisp_binding').includes(t);
      }, token, adopted);
      assert.equal(stored, false, 'the token is not in page storage');
      const look = () => pet.eval(() => {
        const box = document.querySelector('.pet');
        return { mood: box.dataset.mood, accent: box.dataset.accent, bubble: document.querySelector('.bubble')?.textContent ?? null };
      });
      await waitFor(async () => (await look()).accent === '#c7a6ff', { what: 'the bound pet shown' });
      assert.deepEqual(await look(), { mood: 'sleepy', accent: '#c7a6ff', bubble: null });
      await sleep(1000);
      const before = await petPixels(app, g, 'pet-page-before-poke.png');
      assert.equal(before.bubbleDark, 0, 'no bubble before the poke');

      const client = await serviceClient(service.url);
      let pokedAt;
      try {
        pokedAt = Date.now();
        await client.tool('pet_interact', { token, pet_id: adopted.id, type: 'poke' });
      } finally {
        await client.close();
      }
      const after = await waitFor(async () => ((await look()).bubble ? look() : null), { what: 'the poke shown', timeout: REFRESH_MS + 3000, interval: 50 });
      const inPage = Date.now() - pokedAt;
      assert.ok(inPage <= REFRESH_MS + 1000, `in the page ${inPage} ms after the poke`);
      assert.equal(after.mood, 'neutral');
      assert.equal(after.bubble, '唔…被你戳醒了');
      // On screen: the bubble, dark navy over the light backdrop near the window's top, and the
      // colour (waking turns the violet body lighter and redder). The compositor may lag the
      // page a little on a busy machine, so the screen is watched until it shows them.
      let shot;
      await waitFor(async () => {
        shot = await petPixels(app, g, 'pet-page-after-poke.png');
        return shot.bubbleDark > 400 && shot.body[0] - before.body[0] >= 4;
      }, { what: `the poke on screen (last: ${JSON.stringify(shot)}, before: ${JSON.stringify(before)})`, timeout: 8000, interval: 100 });
      t.diagnostic(`poke in the page after ${inPage} ms, on screen after ${Date.now() - pokedAt} ms`);

      // Unlinked: the pet returns to its defaults, and the bubble leaves nothing behind on screen.
      await panel.eval(async () => {
        const bridge = window.webkit.messageHandlers.tidewisp;
        localStorage.removeItem('tidewisp_binding');
        await bridge.postMessage({ kind: 'facility', name: 'credentials.delete', args: { name: 'tidewisp_token' } });
        await bridge.postMessage({ kind: 'event', name: 'emit', args: { event: 'binding-updated', payload: {} } });
      });
      await waitFor(async () => (await look()).bubble === null, { what: 'the defaults after unlinking' });
      assert.deepEqual(await look(), { mood: 'neutral', accent: '#92ecff', bubble: null });
      let unlinked;
      await waitFor(async () => {
        unlinked = await petPixels(app, g, 'pet-page-after-unlink.png');
        return unlinked.bubbleDark === 0;
      }, { what: `no trace of the bubble on screen (last: ${JSON.stringify(unlinked)})`, timeout: 8000, interval: 100 });
    } finally {
      under.close();
      await app.close();
    }
  });
});

/**
 * A screenshot of the pet window: the number of dark navy pixels where the bubble goes, and the
 * mean colour of the pet's body (pixels that differ clearly from the backdrop, below the bubble).
 */
const BACKDROP = [0xd8, 0xdd, 0xe3];
const BACKDROP_SUM = BACKDROP[0] + BACKDROP[1] + BACKDROP[2];

async function petPixels(app, g, name) {
  const file = await x11.screenshot(join(ARTIFACTS, name));
  const r = await x11.region(file, g.x, g.y, g.width, g.height);
  let bubbleDark = 0;
  for (let y = 0; y < 44; y++) {
    for (let x = 10; x < 150; x++) {
      const [red, green, blue] = r.at(x, y);
      // The bubble's translucent navy over the light backdrop; the pet itself is lighter.
      if (red + green + blue < BACKDROP_SUM - 200) bubbleDark++;
    }
  }
  const sum = [0, 0, 0];
  let n = 0;
  for (let y = 50; y < 200; y++) {
    for (let x = 0; x < 160; x++) {
      const px = r.at(x, y);
      if (Math.abs(px[0] - BACKDROP[0]) + Math.abs(px[1] - BACKDROP[1]) + Math.abs(px[2] - BACKDROP[2]) < 24) continue;
      sum[0] += px[0];
      sum[1] += px[1];
      sum[2] += px[2];
      n++;
    }
  }
  assert.ok(n > 1500, `the pet is drawn (${n} pixels)`);
  return { bubbleDark, body: sum.map((s) => s / n) };
}
