// The pet steps aside for full-screen work: while another program's window is active and full
// screen on the pet's monitor the pet is hidden (it draws nothing), and it is back at its place
// within a second of that window leaving full screen, losing the focus or closing; the same
// while the session's screen saver says the screen is locked, or the X server's screen saver has
// blanked it. A pet the user hid stays hidden; our own panel shown full screen does not hide it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ARTIFACTS, startPlain } from './lib/app.mjs';
import { processTree, run, sleep, waitFor } from './lib/proc.mjs';
import { trayClick } from './lib/tray.mjs';
import * as x11 from './lib/x11.mjs';
import { processCpuSeconds } from '../../bench/cpu-time.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const TRAY_ID = 'tidewisp-pet';
const WITHIN_MS = 1000;
const CPU_SECONDS = Number(process.env.HIDDEN_CPU_SECONDS ?? 15);

/** Another program's window, full screen; commands leave/enter/quit. */
async function fullScreenWindow() {
  const proc = spawn('/usr/bin/python3', [join(HERE, 'lib', 'fullscreen-window.py'), `video-${process.pid}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const wid = await waitFor(() => Number(/ready (\d+)/.exec(out)?.[1]) || null, { what: 'the full-screen window' });
  return {
    wid,
    async send(command) {
      const seen = out.length;
      proc.stdin.write(`${command}\n`);
      await waitFor(() => out.slice(seen).includes(`done ${command}`), { what: `the window to ${command}` });
    },
    close() {
      proc.stdin.end();
      proc.kill();
    },
  };
}

/** Waits until the pet is (or is not) mapped; resolves with how long that took, ms. */
async function petViewable(wid, want, what) {
  const start = Date.now();
  await waitFor(async () => (await x11.geometry(wid)).viewable === want, { what, interval: 25, timeout: 5000 });
  return Date.now() - start;
}

const cpuOf = (pid) => processTree(pid).reduce((sum, p) => sum + processCpuSeconds(p.pid), 0);

describe('stepping aside', () => {
  let app;
  let pet;
  let place;

  before(async () => {
    app = await startPlain();
    pet = await x11.findWindow(app.pid, 'pet');
    await sleep(4000);
    place = await x11.geometry(pet);
    assert.equal(place.viewable, true);
  });

  after(async () => {
    await app?.close();
  });

  test('a full-screen window hides the pet within a second; leaving full screen, the focus going elsewhere, or closing brings it back', async () => {
    const video = await fullScreenWindow();
    try {
      const hidden = await petViewable(pet, false, 'the pet hidden under the full-screen window');
      await x11.screenshot(join(ARTIFACTS, 'fullscreen-pet-hidden.png'));
      assert.ok(hidden <= WITHIN_MS, `hidden after ${hidden} ms`);

      // The program's cost while it steps aside, beside the benchmark's hidden figure.
      const cpu0 = cpuOf(app.pid);
      const t0 = Date.now();
      await sleep(CPU_SECONDS * 1000);
      const share = ((cpuOf(app.pid) - cpu0) / ((Date.now() - t0) / 1000)) * 100;
      console.log(`CPU while stepped aside for a full-screen window: ${share.toFixed(2)} % of one core over ${CPU_SECONDS} s`);

      await video.send('leave');
      const back = await petViewable(pet, true, 'the pet back when the window leaves full screen');
      assert.ok(back <= WITHIN_MS, `back after ${back} ms`);
      const g = await x11.geometry(pet);
      assert.deepEqual([g.x, g.y, g.width, g.height], [place.x, place.y, place.width, place.height], 'back at its place');

      await video.send('enter');
      await petViewable(pet, false, 'hidden again');
      // The focus goes to a window that is not full screen.
      const other = await x11.backdrop('#448844', { x: 0, y: 0, width: 300, height: 200 });
      try {
        await x11.xdotool('windowactivate', '--sync', other.wid);
        const focusBack = await petViewable(pet, true, 'the pet back when the focus leaves the full-screen window');
        assert.ok(focusBack <= WITHIN_MS, `back after ${focusBack} ms`);
        await x11.xdotool('windowactivate', '--sync', video.wid);
        await petViewable(pet, false, 'hidden again with the full-screen window active');
      } finally {
        other.close();
      }
      video.close();
      const closed = await petViewable(pet, true, 'the pet back when the full-screen window closes');
      assert.ok(closed <= WITHIN_MS, `back after ${closed} ms`);
    } finally {
      video.close();
    }
  });

  test('a pet the user hid stays hidden when the full-screen window goes', async () => {
    const video = await fullScreenWindow();
    try {
      await petViewable(pet, false, 'stepped aside');
      await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物'); // shown on purpose over the video
      await petViewable(pet, true, 'shown by the user');
      await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物'); // and hidden again
      await petViewable(pet, false, 'hidden by the user');
    } finally {
      video.close();
    }
    await sleep(1500);
    assert.equal((await x11.geometry(pet)).viewable, false, 'still hidden');
    await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
    await petViewable(pet, true, 'shown again');
  });

  test('our own panel full screen does not hide the pet', async () => {
    const panel = await x11.findWindow(app.pid, 'panel');
    await x11.xdotool('windowmap', '--sync', panel).catch(() => {});
    await x11.xdotool('windowactivate', '--sync', panel).catch(() => {});
    // Full screen by the window manager's protocol, as a user's keyboard shortcut would.
    await run('xprop', ['-id', String(panel), '-f', '_NET_WM_STATE', '32a', '-set', '_NET_WM_STATE', '_NET_WM_STATE_FULLSCREEN']);
    await sleep(1500);
    assert.equal((await x11.geometry(pet)).viewable, true, 'the pet stays');
    await x11.xdotool('windowunmap', '--sync', panel).catch(() => {});
  });

  test('a locked screen hides the pet; unlocked, it is back', async () => {
    // The session's screen saver announces it on the session bus.
    const emit = (active) => run('gdbus', ['emit', '--session', '--object-path', '/org/gnome/ScreenSaver', '--signal',
      'org.gnome.ScreenSaver.ActiveChanged', String(active)]);
    await emit(true);
    const hidden = await petViewable(pet, false, 'hidden while locked');
    assert.ok(hidden <= WITHIN_MS);
    await emit(false);
    const back = await petViewable(pet, true, 'back once unlocked');
    assert.ok(back <= WITHIN_MS);
  });

  test("a blanked screen (the X server's screen saver) hides the pet; back when the user is", async () => {
    await run('xset', ['s', 'activate']);
    try {
      const hidden = await petViewable(pet, false, 'hidden while the screen is blanked');
      assert.ok(hidden <= WITHIN_MS);
    } finally {
      await run('xset', ['s', 'reset']);
    }
    const back = await petViewable(pet, true, 'back once the screen saver ends');
    assert.ok(back <= WITHIN_MS);
  });
});
