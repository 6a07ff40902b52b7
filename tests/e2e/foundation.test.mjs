// The foundation: the pet window as configured, pages from the compiled-in table, the
// permission set, shared and persistent page storage, and the same at scale factor 2.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ARTIFACTS, BIN, freshDataHome, launchApp, startPlain } from './lib/app.mjs';
import { waitFor } from './lib/proc.mjs';
import { checkPetWindowAsConfigured } from './lib/pet-window.mjs';
import * as x11 from './lib/x11.mjs';

for (const scale of [1, 2]) {
  test(`pet window as configured, before its page moves it (scale ${scale})`, async () => {
    const app = await startPlain({ scale });
    try {
      // Read the geometry as soon as the window is on screen: the pet page moves it later.
      const wid = await x11.findWindow(app.pid, 'pet', { timeout: 20000 });
      await checkPetWindowAsConfigured(wid, scale);
    } finally {
      // SIGTERM ends the loop in order: exit status 0, nothing crashes on the way out.
      const exit = await app.close();
      assert.deepEqual(exit, { code: 0, signal: null }, app.stderr());
    }
  });
}

test('a second start for the same user leaves the running pet alone and ends', async () => {
  const first = await startPlain();
  try {
    const wid = await x11.findWindow(first.pid, 'pet');
    await waitFor(async () => (await x11.geometry(wid)).viewable, { what: 'the first pet on screen' });

    const second = await startPlain({ dataHome: first.dataHome });
    const ended = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
    if (ended === 'still running') await second.close();
    assert.deepEqual(ended, { code: 0, signal: null }, second.stderr());
    // It handed its start to the running copy on the session bus and made no window of its own.
    assert.equal(second.stderr(), '');
    assert.deepEqual(await x11.windowsOfPid(second.pid), []);
    assert.equal(first.proc.exitCode, null, 'the first is still running');
    assert.ok((await x11.geometry(wid)).viewable, 'the first pet is still on screen');

    // Another user's data folder is another pet.
    const other = await startPlain();
    try {
      await x11.findWindow(other.pid, 'pet');
    } finally {
      await other.close();
    }
  } finally {
    assert.deepEqual(await first.close(), { code: 0, signal: null }, first.stderr());
  }
});

/** The pet service endpoint the executable under test was configured with (its build's cache). */
function configuredServiceUrl() {
  const cache = readFileSync(join(dirname(BIN), 'CMakeCache.txt'), 'utf8');
  return /^TIDEWISP_SERVICE_URL:STRING=(.*)$/m.exec(cache)[1];
}

test('pages come from the asset table; calls outside the permission set are refused', async () => {
  const app = await launchApp();
  try {
    const pet = await app.page('pet');
    assert.equal(await pet.eval(() => location.href), 'tidewisp://localhost/');
    assert.deepEqual(await pet.eval(() => window.__TIDEWISP__), {
      label: 'pet',
      serviceUrl: configuredServiceUrl(),
    });
    assert.equal(await pet.eval(() => isSecureContext && typeof crypto.randomUUID()), 'string');
    // The page cannot change what the host told it.
    const tampered = await pet.eval(() => {
      'use strict';
      const attempts = [
        () => { window.__TIDEWISP__ = { label: 'panel' }; },
        () => { window.__TIDEWISP__.label = 'panel'; },
        () => { delete window.__TIDEWISP__; },
        () => { Object.defineProperty(window, '__TIDEWISP__', { value: { label: 'panel' } }); },
      ];
      const threw = attempts.map((attempt) => { try { attempt(); return false; } catch { return true; } });
      return { threw, label: window.__TIDEWISP__.label };
    });
    assert.deepEqual(tampered, { threw: [true, true, true, true], label: 'pet' });

    // Every script of the page is served from our origin and named in the executable's table.
    const scripts = await pet.eval(() => [...document.scripts].map((s) => s.src));
    assert.ok(scripts.length > 0);
    const binary = readFileSync(BIN);
    for (const src of scripts) {
      const url = new URL(src);
      assert.equal(`${url.protocol}//${url.host}`, 'tidewisp://localhost');
      assert.ok(binary.includes(Buffer.from(`"${url.pathname}`) ) || binary.includes(Buffer.from(url.pathname)),
        `${url.pathname} is compiled into the executable`);
    }
    const served = await pet.eval(async () => {
      const ok = await fetch('/pet-packages/lumi/manifest.json');
      const missing = await fetch('/no-such-file.js').then((r) => r.status, (e) => String(e));
      return { status: ok.status, type: ok.headers.get('content-type'), name: (await ok.json()) !== null, missing };
    });
    assert.equal(served.status, 200);
    assert.equal(served.type, 'application/json');
    assert.notEqual(served.missing, 200);

    // Refused window operations: nothing happens to the window.
    const before = await app.geometry('pet');
    for (const [name, args] of [
      ['set_size', { width: 400, height: 400 }],
      ['close', {}],
      ['set_background_color', { color: [255, 0, 0, 255] }],
      ['minimize', {}],
    ]) {
      const r = await pet.call('window', name, args);
      assert.equal(r.ok, false, name);
      assert.match(r.error, new RegExp(`refused window "${name}": not allowed by the permission set`));
    }
    const refusedHttp = await pet.call('facility', 'http.send', { id: 'x', method: 'GET', url: 'http://localhost:18789/mcp', headers: {} });
    assert.equal(refusedHttp.ok, false);
    assert.match(refusedHttp.error, /refused facility "http.send"/);
    const refusedOpen = await pet.call('facility', 'opener.open_url', { url: 'file:///etc/passwd' });
    assert.equal(refusedOpen.ok, false);
    const malformed = await pet.eval(() =>
      window.webkit.messageHandlers.tidewisp.postMessage('toggle_panel').then(() => 'answered', (e) => e.message));
    assert.match(malformed, /malformed call/);
    assert.deepEqual(await app.geometry('pet'), before);

    // What only the panel's page uses is refused to the pet's.
    for (const [kind, name, args] of [
      ['facility', 'store.set', { store: 'device.json', key: 'k', value: 1 }],
      ['facility', 'credentials.delete', { name: 'tidewisp_token' }],
      ['command', 'hide_panel', {}],
      ['window', 'show', {}],
      ['event', 'emit', { event: 'pet-state', payload: null }],
      ['app', 'version', {}],
    ]) {
      const r = await pet.call(kind, name, args);
      assert.equal(r.ok, false, `${kind} ${name}`);
      assert.match(r.error, new RegExp(`refused ${kind} "${name}": not allowed by the permission set`));
    }

    // Allowed queries answer in the page's shapes.
    assert.deepEqual(await pet.call('window', 'outer_position'), { ok: true, value: { x: before.x, y: before.y } });

    // The web view never leaves our origin.
    await pet.eval(() => {
      location.href = 'https://example.invalid/';
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await pet.eval(() => location.href), 'tidewisp://localhost/');
    assert.match(app.stderr, /refused navigation away from the application's pages/);
  } finally {
    await app.close();
  }
});

test('transparent areas of the pet window show what lies beneath', async () => {
  const app = await launchApp();
  let under = { close() {} };
  try {
    await app.page('pet');
    await x11.moveMouse(100, 100);
    const g = await app.geometry('pet');
    under = await x11.backdrop('#ff00ff', { x: g.x - 100, y: g.y - 100, width: 500, height: 500 });
    // Let the compositor and the page settle, then look at the window's corners and edges.
    await new Promise((r) => setTimeout(r, 1000));
    const shot = await x11.screenshot(join(ARTIFACTS, 'foundation-transparency.png'));
    const r = await x11.region(shot, g.x, g.y, g.width, g.height);
    const magenta = ([red, green, blue]) => red > 230 && green < 30 && blue > 230;
    const samples = [
      [2, 2], [g.width - 3, 2], [2, g.height - 3], [g.width - 3, g.height - 3], [Math.floor(g.width / 2), 2],
    ];
    for (const [x, y] of samples) assert.ok(magenta(r.at(x, y)), `pixel ${x},${y} shows the backdrop: ${r.at(x, y)}`);
    // Beside the window the backdrop is there too, so the comparison means something.
    const outside = await x11.region(shot, g.x + g.width + 5, g.y + 5, 1, 1);
    assert.ok(magenta(outside.at(0, 0)));
  } finally {
    under.close();
    await app.close();
  }
});

test('localStorage is shared by both windows and survives a restart', async () => {
  const dataHome = freshDataHome('storage');
  const token = `value-${Date.now()}`;
  let app = await launchApp({ dataHome });
  try {
    const pet = await app.page('pet');
    await pet.eval((v) => localStorage.setItem('e2e_shared', v), token);
    const panel = await app.page('panel');
    assert.equal(await panel.eval(() => localStorage.getItem('e2e_shared')), token);
    await panel.eval(() => localStorage.setItem('e2e_from_panel', 'panel wrote this'));
    assert.equal(await pet.eval(() => localStorage.getItem('e2e_from_panel')), 'panel wrote this');
    // An event one page emits reaches every window's page.
    await pet.eval(() => {
      window.__e2eEvents = [];
      const next = window.__tidewispReceive;
      window.__tidewispReceive = (event, payload) => {
        window.__e2eEvents.push([event, payload]);
        if (next) next(event, payload);
      };
    });
    assert.deepEqual(await panel.call('event', 'emit', { event: 'e2e-ping', payload: { n: 1, text: '</script>水母' } }), {
      ok: true,
      value: null,
    });
    const got = await waitFor(() => pet.eval(() => window.__e2eEvents.find(([e]) => e === 'e2e-ping')), {
      what: 'the event in the pet page',
    });
    assert.deepEqual(got, ['e2e-ping', { n: 1, text: '</script>水母' }]);
    // Both pages share one web process.
    const web = app.processes().filter((p) => p.comm.startsWith('WebKitWebProces'));
    assert.equal(web.length, 1, `web processes: ${JSON.stringify(web)}`);
  } finally {
    await app.close();
  }
  app = await launchApp({ dataHome });
  try {
    const pet = await app.page('pet');
    assert.equal(await pet.eval(() => localStorage.getItem('e2e_shared')), token);
    assert.equal(await pet.eval(() => localStorage.getItem('e2e_from_panel')), 'panel wrote this');
  } finally {
    await app.close();
  }
});

test('at scale factor 2 the page sees doubled physical sizes', async () => {
  const app = await launchApp({ scale: 2 });
  const under = await x11.backdrop('#ff00ff', { x: 0, y: 0, width: 700, height: 700 });
  try {
    const pet = await app.page('pet');
    assert.equal(await pet.eval(() => devicePixelRatio), 2);
    assert.equal((await pet.call('window', 'current_monitor')).value.scaleFactor, 2);
    const g = await app.geometry('pet');
    assert.equal(g.width, 320);
    assert.equal(g.height, 400);
    await x11.moveMouse(1000, 700);
    await new Promise((r) => setTimeout(r, 1000));
    const shot = await x11.screenshot(join(ARTIFACTS, 'foundation-transparency-scale2.png'));
    const r = await x11.region(shot, g.x, g.y, g.width, g.height);
    const [red, green, blue] = r.at(3, 3);
    assert.ok(red > 230 && green < 30 && blue > 230, `corner shows the backdrop: ${[red, green, blue]}`);
  } finally {
    under.close();
    await app.close();
  }
});

test('a drag the page starts follows the pointer and ends when the button is released', async () => {
  const app = await launchApp();
  try {
    const pet = await app.page('pet');
    // This drag is asked for directly: the page's own press handling stays out of it.
    await pet.eval(() => window.addEventListener('mousedown', (e) => e.stopPropagation(), true));
    const before = await app.geometry('pet');
    await x11.moveMouse(before.x + 80, before.y + 60);
    await x11.mouseDown();
    const drag = pet.eval(() =>
      window.webkit.messageHandlers.tidewisp
        .postMessage({ kind: 'window', name: 'start_dragging', args: {} })
        .then(() => 'ended', (e) => `failed: ${e.message}`));
    await new Promise((r) => setTimeout(r, 300));
    for (let step = 1; step <= 10; step++) await x11.moveMouse(before.x + 80 + 15 * step, before.y + 60 + 10 * step);
    await new Promise((r) => setTimeout(r, 300));
    await x11.mouseUp();
    assert.equal(await drag, 'ended');
    const after = await app.geometry('pet');
    assert.ok(Math.abs(after.x - (before.x + 150)) <= 2 && Math.abs(after.y - (before.y + 100)) <= 2,
      `moved from ${before.x},${before.y} to ${after.x},${after.y}`);
    // The answer came only after the window stopped moving: asking now gives the same place.
    assert.deepEqual((await pet.call('window', 'outer_position')).value, { x: after.x, y: after.y });
  } finally {
    await x11.mouseUp().catch(() => {});
    await app.close();
  }
});
