// A pet service that accepts connections and never answers: the pet still goes to its place as
// soon as its page runs, before anything reaches the service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { freshDataHome, launchApp } from './lib/app.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';
import { startService } from './lib/service.mjs';

// lib/with-desktop's screen: the bottom centre of 1280 x 800.
const HOME = { x: 560, y: 520 };

/** A TCP server on loopback that takes every connection and stays silent. */
async function silentServer() {
  const sockets = new Set();
  let bytes = 0;
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('data', (d) => (bytes += d.length));
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    connections: () => sockets.size,
    bytes: () => bytes,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

/** The pet window's client area (the application's visible 160 x 200 window), or null while there is none. */
async function petWindow() {
  const ids = (await run('xdotool', ['search', '--onlyvisible', '--class', 'tidewisp-pet']).catch(() => '')).split('\n').filter(Boolean);
  for (const id of ids) {
    const g = await x11.geometry(Number(id)).catch(() => null);
    if (g?.viewable && g.width === 160 && g.height === 200) return g;
  }
  return null;
}

/** Starts the application on `serviceUrl` and measures, on the screen, how long the pet window takes from appearing to its place. */
async function timeToPlace(serviceUrl, dataHome) {
  const seen = [];
  let watching = true;
  const watcher = (async () => {
    while (watching) {
      const g = await petWindow();
      if (g) seen.push({ at: Date.now(), x: g.x, y: g.y });
      await sleep(15);
    }
  })();
  const app = await launchApp({ serviceUrl, dataHome });
  try {
    await waitFor(() => seen.some((s) => s.x === HOME.x && s.y === HOME.y), { what: 'the pet at its place', timeout: 20000 }).catch(async (err) => {
      const now = await app.geometry('pet').catch((e) => e.message);
      throw new Error(`${err.message}; last seen ${JSON.stringify(seen.slice(-3))}, now ${JSON.stringify(now)}`);
    });
    return { ms: seen.find((s) => s.x === HOME.x && s.y === HOME.y).at - seen[0].at, app };
  } finally {
    watching = false;
    await watcher;
  }
}

// The pet page loads in its own web process after the window appears, so on a busy machine
// even a working service sees the pet move some time after it appeared: the silent service
// must not add to that.
test('with a service that never answers, the pet is at its place as quickly as with a working one', { timeout: 180_000 }, async (t) => {
  const silent = await silentServer();
  const service = await startService();
  const dataHome = freshDataHome('silent');
  try {
    // A signed-in pet, so that start-up has a subscription to wait for.
    let app = await launchApp({ serviceUrl: silent.url, dataHome });
    try {
      // Stored as the panel stores it, from the panel's page.
      const panel = await app.page('panel');
      await panel.eval(async () => {
        const bridge = window.webkit.messageHandlers.tidewisp;
        const p = { id: 'lumi', name: 'Lumi' };
        localStorage.setItem('tidewisp_binding', JSON.stringify({ active_pet_id: p.id, active_pet: p }));
        await bridge.postMessage({ kind: 'facility', name: 'credentials.set', args: { name: 'tidewisp_token', secret: 'tok-silent-e2e' } });
      });
    } finally {
      await app.close();
    }

    const working = await timeToPlace(service.url, dataHome);
    await working.app.close();
    const hanging = await timeToPlace(silent.url, dataHome);
    try {
      await waitFor(() => silent.bytes() > 0, { what: 'the pet page to reach the silent service', timeout: 20000 });
      t.diagnostic(`appeared to placed: ${working.ms} ms with a working service, ${hanging.ms} ms with a silent one`);
      assert.ok(hanging.ms < working.ms + 1000, `the silent service held the pet back: ${hanging.ms} ms against ${working.ms} ms`);
      // The service has still said nothing, and the pet stays where it is.
      await sleep(1000);
      const g = await petWindow();
      assert.deepEqual([g.x, g.y], [HOME.x, HOME.y]);
    } finally {
      await hanging.app.close();
    }
  } finally {
    silent.close();
    await service.close();
  }
});
