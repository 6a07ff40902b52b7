// The pet under the desktops people run, with real input: GNOME on Wayland (gnome-shell, and
// mutter alone; the pointer through the compositor's remote-desktop session), KDE on X11
// (kwin_x11 with its compositor and Breeze frames) and KDE on Wayland (kwin_wayland; the pointer
// through KWin's fake-input protocol), the pet always an XWayland client under Wayland. Each
// desktop is a throw-away session of its own (lib/with-desktop --gnome-shell, --mutter, --kwin,
// --kwin-wayland), several side by side.
//
// On a 1366x768 screen the pet's first place (the bottom centre) leaves no room above it, so the
// panel opens beside it: a click opens it, a click on the pet closes it and leaves the pet where
// it was (KWin snaps a window that is being moved against the panel's edge, so no move may start
// for a click), and a drag's place is kept across a restart; clicks beside the creature reach
// the window beneath, which keeps the keyboard; the pet shows on every workspace and above a
// bottom dock. On 1920x1080 the panel opens above the pet, its frame clear of the pet window.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp } from './lib/app.mjs';
import { desktopKind, runInDesktop } from './lib/desktop.mjs';
import { openPointer } from './lib/pointer.mjs';
import { sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const DESKTOPS = [
  { desk: 'gnome-shell', size: '1366x768' },
  { desk: 'gnome-shell', size: '1920x1080' },
  { desk: 'kwin', size: '1366x768' },
  { desk: 'kwin', size: '1920x1080' },
  { desk: 'mutter', size: '1366x768' },
  { desk: 'kwin-wayland', size: '1366x768' },
  { desk: 'kwin-wayland', size: '1920x1080' },
];
const PANEL_GAP = 8;

const kind = desktopKind();
const size = process.env.WITH_DESKTOP_SIZE;
const mine = DESKTOPS.find((d) => d.desk === kind && d.size === size);

if (!mine) {
  // Side by side, as many as half the cores carry (one at a time on two).
  const concurrency = Math.max(1, Math.min(DESKTOPS.length, Math.floor(availableParallelism() / 2)));
  describe('the pet on other desktops, each in a desktop of its own', { concurrency }, () => {
    for (const { desk, size: s } of DESKTOPS) {
      test(`${desk} at ${s}`, { timeout: 600_000 }, async (t) => {
        const { status, output: all } = await runInDesktop(import.meta.url, [`--${desk}`, '--size', s]);
        // The session bus reports each service it starts (or cannot): left out.
        const output = all.split('\n').filter((l) => !/^dbus-daemon\[\d+\]/.test(l)).join('\n').trim();
        t.diagnostic(output);
        assert.equal(status, 0, `${desk} at ${s}: ${output.split('\n').filter((l) => /^(not ok|error:)/.test(l.trim())).join('; ')}`);
        assert.match(output, /^# pass [1-9]/m, 'the tests ran');
        assert.match(output, /^# fail 0/m);
      });
    }
  });
} else {
  // The test's own windows are X clients like the pet, under the Wayland compositors too.
  process.env.GDK_BACKEND = 'x11';
  const shot = (name) => join(ARTIFACTS, `desktops-${kind}-${size}-${name}.png`);

  /** The window's outer rectangle (frame included) on the screen. */
  async function outer(app, label) {
    const wid = await app.xwindow(label);
    const g = await x11.geometry(wid);
    const [left, right, top, bottom] = (await x11.frameExtents(wid)) ?? [0, 0, 0, 0];
    return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom, viewable: g.viewable };
  }

  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  const rect = (r) => `${r.width}x${r.height}+${r.x}+${r.y}`;

  /** The pet window's place once it has stopped moving. */
  async function settledPet(app) {
    let last = null;
    return waitFor(async () => {
      const g = await app.geometry('pet');
      const same = last && g.viewable && g.x === last.x && g.y === last.y;
      last = g;
      return same ? g : null;
    }, { what: 'the pet window at rest', interval: 300, timeout: 15000 });
  }

  // Generous: on a busy two-core machine a page may take seconds to answer.
  const panelShown = (app, shown, what) =>
    waitFor(async () => (await app.geometry('panel')).viewable === shown, { what, timeout: 15000 });

  /** A real click on the creature (the middle of the pet window). */
  async function clickPet(pointer, pet) {
    await pointer.click(pet.x + Math.floor(pet.width / 2), pet.y + Math.floor(pet.height / 2) + 10);
  }

  async function launch(t, dataHome) {
    const app = await launchApp({ dataHome });
    t.after(() => app.close());
    await app.page('pet');
    return app;
  }

  /** Mean brightness (0-255) of an RGB region. */
  function brightness(px) {
    let sum = 0;
    for (const v of px.data) sum += v;
    return sum / px.data.length;
  }

  /** Pixels of a region in the creature's light cyan, which no desktop's background here has. */
  function creaturePixels(px) {
    let n = 0;
    for (let i = 0; i < px.data.length; i += 3) if (px.data[i + 1] > 120 && px.data[i + 2] > 120) n++;
    return n;
  }

  /** An ordinary window (lib/plain-window.py) that records its focus and the presses it gets. */
  async function plainWindow(t, geometry) {
    const w = await x11.plainWindow({ geometry });
    t.after(() => w.close());
    await waitFor(async () => (await x11.geometry(w.wid)).viewable, { what: 'the plain window shown' });
    return w;
  }

  let pointer;
  test.before(() => {
    pointer = openPointer();
  });
  test.after(() => pointer.close());

  if (size === '1366x768') {
    const dataHome = freshDataHome();

    test('a click opens the panel beside the pet; a click on the pet closes it and leaves the pet in place', { timeout: 120_000 }, async (t) => {
      const app = await launch(t, dataHome);
      const pet = await settledPet(app);
      await pointer.shot(shot('pet'));
      t.diagnostic(`pet at ${rect(pet)}`);

      await clickPet(pointer, pet);
      await panelShown(app, true, 'the panel after the first click on the pet');
      await sleep(700);
      const frame = await outer(app, 'panel');
      await pointer.shot(shot('panel-beside'));
      t.diagnostic(`panel frame ${rect(frame)}`);
      assert.ok(frame.x >= pet.x + pet.width || frame.x + frame.width <= pet.x, `the panel ${rect(frame)} is beside the pet ${rect(pet)}`);
      assert.ok(!overlap(frame, pet), `the panel's frame ${rect(frame)} is clear of the pet window ${rect(pet)}`);
      assert.deepEqual(await app.geometry('pet'), pet, 'the click left the pet in place');

      await clickPet(pointer, pet);
      await panelShown(app, false, 'the panel closed by a click on the pet beside it');
      await sleep(700);
      await pointer.shot(shot('panel-closed'));
      assert.deepEqual(await app.geometry('pet'), pet, 'the click beside the panel left the pet in place');
    });

    /**
     * Presses on the creature, moves the pointer by (dx, dy) in 16 steps `ms` apart, releases;
     * the pet's rest. With `follow`, asserts the pet came to rest under the pointer.
     */
    async function dragPet(app, pet, dx, dy, { ms = 8, follow = true } = {}) {
      const at = { x: pet.x + 80, y: pet.y + 110 };
      await pointer.to(at.x, at.y);
      await sleep(150);
      await pointer.down();
      await sleep(150);
      // At a mouse's pace by default: a move every 8 ms (125 Hz).
      await pointer.to(at.x + dx, at.y + dy, 16, ms);
      await sleep(200);
      await pointer.up();
      const dropped = await settledPet(app);
      const followed = Math.abs(dropped.x - (pet.x + dx)) <= 4 && Math.abs(dropped.y - (pet.y + dy)) <= 4;
      if (!followed && follow) {
        // Where the pointer ended, as XWayland or the X server saw it; then after a nudge that
        // gives XWayland a fresh position over the window at rest. (Only now: a motion after the
        // drop must not help the program see the drag's end.)
        const seen = await x11.pointer();
        await pointer.to(at.x + dx + 1, at.y + dy);
        await pointer.to(at.x + dx, at.y + dy);
        await sleep(200);
        const fresh = await x11.pointer();
        assert.fail(`the pet followed the pointer by (${dx}, ${dy}): from ${rect(pet)} to ${rect(dropped)}; the pointer went from (${at.x}, ${at.y}) to (${seen.x}, ${seen.y}), (${fresh.x}, ${fresh.y}) after a nudge`);
      }
      await sleep(500);
      assert.equal((await app.geometry('panel')).viewable, false, 'a drag does not open the panel');
      return dropped;
    }

    test('a dragged pet keeps its place across a restart', { timeout: 120_000 }, async (t) => {
      let dropped;
      {
        const app = await launch(t, dataHome);
        const pet = await settledPet(app);
        // A flick: the moves as fast as they come. Where the pet comes to rest is what counts.
        dropped = await dragPet(app, pet, -320, -180, { ms: 0, follow: false });
        t.diagnostic(`pet flicked by (-320, -180) from ${rect(pet)} to ${rect(dropped)}`);
        await pointer.shot(shot('dragged'));
        await app.close();
      }
      const app = await launch(t, dataHome);
      const again = await settledPet(app);
      await pointer.shot(shot('restarted'));
      assert.deepEqual({ x: again.x, y: again.y }, { x: dropped.x, y: dropped.y }, 'the pet is back where it was dropped');
    });

    test('after a drag the press has ended: the next click opens the panel', { timeout: 120_000 }, async (t) => {
      const app = await launch(t, freshDataHome());
      const dropped = await dragPet(app, await settledPet(app), 200, -100);
      await clickPet(pointer, dropped);
      await panelShown(app, true, 'the panel after a click on the dragged pet');
      await clickPet(pointer, dropped);
      await panelShown(app, false, 'the panel closed again');
    });

    test('the pet lets clicks through around the creature, takes no keyboard and is on every workspace', { timeout: 120_000 }, async (t) => {
      // An ordinary window that has the keyboard, under the pet's first place.
      const other = await plainWindow(t, '966x560+200+200');
      const og = await x11.geometry(other.wid);
      await pointer.click(og.x + 40, og.y + 40);
      await waitFor(() => other.said().includes('focus in'), { what: 'the other window to have the keyboard' });
      const marker = other.said().length;
      const focusLost = () => other.said().slice(marker).includes('focus out');

      const app = await launch(t, freshDataHome());
      let pet = await settledPet(app);
      await sleep(1500);
      assert.ok(!focusLost(), `the other window kept the keyboard while the pet started (${other.said().slice(marker)})`);
      // The pet over the middle of the other window.
      const place = { x: og.x + 300, y: og.y + 200 };
      assert.equal((await (await app.page('pet')).call('command', 'move_pet_window', place)).ok, true);
      pet = await waitFor(async () => {
        const g = await app.geometry('pet');
        return g.x === place.x && g.y === place.y ? g : null;
      }, { what: 'the pet over the other window' });
      await sleep(500);
      await pointer.shot(shot('over-window'));

      // A press on the pet that moves (a drag) does not take the keyboard either.
      const dropped = await dragPet(app, pet, 120, 60);
      assert.ok(!focusLost(), `the other window kept the keyboard through a drag of the pet (${other.said().slice(marker)})`);

      // A click on a transparent corner of the pet window reaches the window beneath.
      const presses = other.presses().length;
      const corner = { x: dropped.x + 4, y: dropped.y + 4 };
      await pointer.click(corner.x, corner.y);
      await waitFor(() => other.presses().length > presses,
        { what: `the click at the pet's corner (${corner.x}, ${corner.y}) to reach the window beneath`, timeout: 4000 });
      assert.equal((await app.geometry('panel')).viewable, false, 'a click beside the creature does not open the panel');

      // On another workspace the pet is still shown; the other window is not. (Compositing
      // window managers keep windows of other workspaces mapped: the screen tells.)
      if (Number(await x11.xdotool('get_num_desktops')) < 2) await x11.xdotool('set_num_desktops', 2);
      try {
        await x11.xdotool('set_desktop', 1);
        await waitFor(async () => Number(await x11.xdotool('get_desktop')) === 1, { what: 'the second workspace' });
        const file = shot('workspace-2');
        await waitFor(async () => {
          await pointer.shot(file);
          const inside = await x11.region(file, og.x + 20, og.y + 20, 40, 40);
          return brightness(inside) < 160;
        }, { what: 'the other window gone from the screen on the second workspace' });
        const drawn = creaturePixels(await x11.region(file, dropped.x, dropped.y, dropped.width, dropped.height));
        t.diagnostic(`creature pixels on the second workspace: ${drawn}`);
        assert.ok(drawn > 300, `the pet is shown on the second workspace (${drawn} pixels of the creature)`);
      } finally {
        await x11.xdotool('set_desktop', 0);
      }
    });

    test('with a dock along the bottom, the pet first appears above it', { timeout: 120_000 }, async (t) => {
      const dock = await x11.plainWindow({ dockBottom: 120 });
      t.after(() => dock.close());
      await waitFor(async () => (await x11.geometry(dock.wid)).viewable, { what: 'the dock shown' });
      await sleep(500);
      const app = await launch(t, freshDataHome());
      const pet = await settledPet(app);
      const d = await x11.geometry(dock.wid);
      await pointer.shot(shot('dock'));
      t.diagnostic(`dock ${rect(d)}, pet ${rect(pet)}`);
      assert.ok(pet.y + pet.height <= d.y, `the pet ${rect(pet)} is above the dock ${rect(d)}`);
    });
  } else {
    test('the panel opens above the pet, its frame clear of the pet window, the first time and later', { timeout: 120_000 }, async (t) => {
      const app = await launch(t, freshDataHome());
      const pet = await settledPet(app);
      const frames = [];
      for (const time of ['first', 'again']) {
        await clickPet(pointer, pet);
        await panelShown(app, true, `the panel opened (${time})`);
        await sleep(700);
        frames.push(await outer(app, 'panel'));
        await pointer.shot(shot(`panel-above-${time}`));
        await clickPet(pointer, pet);
        await panelShown(app, false, `the panel closed by a click on the pet (${time})`);
      }
      t.diagnostic(`pet at ${rect(pet)}, panel frames ${frames.map(rect).join(', ')}`);
      assert.deepEqual(await app.geometry('pet'), pet, 'the clicks left the pet in place');
      for (const [i, frame] of frames.entries()) {
        assert.ok(frame.y + frame.height <= pet.y - PANEL_GAP && frame.y >= 0,
          `the panel's frame ${rect(frame)} (opened ${i ? 'again' : 'first'}) ends ${PANEL_GAP} px above the pet window ${rect(pet)} (by ${pet.y - frame.y - frame.height})`);
      }
    });
  }
}
