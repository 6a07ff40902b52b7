// The pet shares the desktop with the user's own windows: clicks beside the creature reach the
// window beneath, it stays on every workspace, it never takes the keyboard from the window the
// user types in, and a dock's strip of the screen is left to the dock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ARTIFACTS, launchApp, startPlain } from './lib/app.mjs';
import { movePet } from './lib/panel.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

// lib/with-desktop's screen.
const SCREEN = { width: 1280, height: 800 };

async function viewable(wid, want, what) {
  return waitFor(async () => {
    const g = await x11.geometry(wid);
    return g.viewable === want ? g : null;
  }, { what });
}

/** The outer frame of a window (its client area and the window manager's frame around it). */
async function outerFrame(wid) {
  const g = await x11.geometry(wid);
  const [left, right, top, bottom] = (await x11.frameExtents(wid)) ?? [0, 0, 0, 0];
  return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom };
}

/** Waits until the window takes input only in part of itself. */
function inputShapeSet(wid) {
  return waitFor(async () => {
    const rects = await x11.inputShape(wid);
    const whole = rects.length === 1 && rects[0][0] <= 0 && rects[0][1] <= 0 && rects[0][2] >= 160 && rects[0][3] >= 200;
    return whole ? null : rects;
  }, { what: 'the pet taking input only where it draws', timeout: 20000 });
}

/** Whether a point (window pixels) lies in one of the rectangles. */
const inside = (rects, x, y) => rects.some(([rx, ry, w, h]) => x >= rx && x < rx + w && y >= ry && y < ry + h);

test('clicks beside the creature reach the window beneath; a click on the creature opens the panel', async () => {
  const app = await launchApp();
  let beneath;
  try {
    await app.page('pet');
    await movePet(app, { x: 600, y: 560 }, 'the pet with room above it');
    const petWid = await app.xwindow('pet');
    // A window under the whole pet window, below it in the stacking order (the pet stays above).
    beneath = await x11.plainWindow({ geometry: '260x300+550+500', colour: '#c04040' });
    await waitFor(async () => (await x11.geometry(beneath.wid)).viewable, { what: 'the window beneath shown' });
    const g = await app.geometry('pet');
    const rects = await inputShapeSet(petWid);
    const corners = [[3, 3], [g.width - 4, 3], [3, g.height - 4], [g.width - 4, g.height - 4]];
    for (const [cx, cy] of corners) assert.equal(inside(rects, cx, cy), false, `the corner ${cx},${cy} takes no input`);
    // The bell, just above its middle: part of the creature in every pose.
    const bell = [80, 80];
    assert.equal(inside(rects, ...bell), true, 'the bell takes input');

    // Wherever the floating creature is drawn, in each pose, the window takes input there: its
    // strongly drawn pixels (over the plain red beneath) lie inside the input shape.
    for (let sample = 0; sample < 6; sample++) {
      const now = await x11.inputShape(petWid);
      const file = join(ARTIFACTS, 'sharing-pose.png');
      await x11.screenshot(file);
      const px = await x11.region(file, g.x, g.y, g.width, g.height);
      let drawn = 0;
      const outside = [];
      for (let y = 0; y < g.height; y++) {
        for (let x = 0; x < g.width; x++) {
          const [, gr, b] = px.at(x, y);
          // The creature is cyan over red: green and blue well up.
          if (gr < 150 || b < 150) continue;
          drawn++;
          if (!inside(now, x, y)) outside.push([x, y]);
        }
      }
      assert.ok(drawn > 300, `the creature shows (${drawn} pixels)`);
      // A drifting particle may lie outside; the creature may not.
      assert.ok(outside.length <= 6, `drawn pixels outside the input shape: ${JSON.stringify(outside.slice(0, 20))}`);
      await sleep(700);
    }

    const panelWid = await app.xwindow('panel');
    const pressedAt = () => [...new Set(beneath.presses().map((p) => p.join(',')))];
    for (const [cx, cy] of corners) await x11.click(g.x + cx, g.y + cy);
    await waitFor(() => pressedAt().length === corners.length, { what: 'every corner click reaching the window beneath' });
    assert.deepEqual(pressedAt(), corners.map(([cx, cy]) => `${g.x + cx},${g.y + cy}`));
    const beneathPresses = beneath.presses().length;
    await sleep(500);
    assert.equal((await x11.geometry(panelWid)).viewable, false, 'no corner click opened the panel');
    assert.deepEqual(await app.geometry('pet'), g, 'nor moved the pet');

    await x11.click(g.x + bell[0], g.y + bell[1]);
    await viewable(panelWid, true, 'the panel opened by a click on the creature');
    assert.equal(beneath.presses().length, beneathPresses, 'the click on the creature stayed with the pet');
    await sleep(500);
    await x11.screenshot(join(ARTIFACTS, 'sharing-click-through.png'));
    // The panel's whole frame lies above the pet window, 8 px away.
    const frame = await outerFrame(panelWid);
    assert.equal(frame.y + frame.height, g.y - 8);
    await x11.click(g.x + bell[0], g.y + bell[1]);
    await viewable(panelWid, false, 'the panel closed by a second click');
  } finally {
    beneath?.close();
    await app.close();
  }
});

test('the pet stays on every workspace; the panel opens on the one where the pet was clicked', async () => {
  const app = await launchApp();
  try {
    await app.page('pet');
    await movePet(app, { x: 600, y: 560 }, 'the pet with room above it');
    const petWid = await app.xwindow('pet');
    const panelWid = await app.xwindow('panel');
    if (Number(await x11.xdotool('get_num_desktops')) < 2) await x11.xdotool('set_num_desktops', 2);
    assert.equal(Number(await x11.xdotool('get_desktop')), 0);
    await x11.xdotool('set_desktop', 1);
    await waitFor(async () => Number(await x11.xdotool('get_desktop')) === 1, { what: 'the second workspace shown' });
    await sleep(300);
    const g = await x11.geometry(petWid);
    assert.equal(g.viewable, true, 'the pet is shown on the second workspace');
    await x11.screenshot(join(ARTIFACTS, 'sharing-second-workspace.png'));

    await x11.click(g.x + 80, g.y + 80);
    await viewable(panelWid, true, 'the panel shown');
    assert.equal(Number(await x11.xdotool('get_desktop_for_window', panelWid)), 1, 'the panel is on the second workspace');
    assert.equal(Number(await x11.xdotool('get_desktop')), 1, 'the desktop stayed on the second workspace');
    await x11.click(g.x + 80, g.y + 80);
    await viewable(panelWid, false, 'the panel closed');

    // Back on the first workspace the pet is there too.
    await x11.xdotool('set_desktop', 0);
    await waitFor(async () => Number(await x11.xdotool('get_desktop')) === 0, { what: 'the first workspace shown' });
    await sleep(300);
    assert.equal((await x11.geometry(petWid)).viewable, true);
  } finally {
    await x11.xdotool('set_desktop', 0).catch(() => {});
    await app.close();
  }
});

test('a window that has the keyboard keeps it when the pet starts and when it is pressed or dragged', async () => {
  const editor = await x11.plainWindow({ geometry: '400x120+40+40', entry: true });
  let app;
  try {
    await waitFor(async () => (await x11.activeWindow()) === editor.wid, { what: 'the editor window active' });
    const focusIsEditor = async () => (await x11.activeWindow()) === editor.wid && (await x11.focusedWindow()) === editor.wid;
    assert.equal(await focusIsEditor(), true);

    app = await startPlain();
    const petWid = await x11.findWindow(app.pid, 'pet');
    const panelWid = await x11.findWindow(app.pid, 'panel');
    // Through start-up (both pages load, the panel's page hides and readies its window) the
    // keyboard never leaves the editor.
    const until = Date.now() + 6000;
    while (Date.now() < until) {
      assert.equal(await focusIsEditor(), true, 'the editor keeps the keyboard while the pet starts');
      await sleep(100);
    }
    assert.equal((await x11.geometry(panelWid)).viewable, false, 'the panel did not show at start');
    await x11.xdotool('type', 'ab');
    await waitFor(() => editor.said().includes('key b'), { what: 'typing still reaching the editor' });

    // A drag of the pet: the editor keeps the keyboard.
    const g = await x11.geometry(petWid);
    await inputShapeSet(petWid);
    await x11.drag(g.x + 80, g.y + 80, -200, -150);
    await waitFor(async () => (await x11.geometry(petWid)).x === g.x - 200, { what: 'the pet dragged' });
    assert.equal(await focusIsEditor(), true, 'the editor keeps the keyboard through a drag');

    // The panel takes the keyboard when it opens; when it closes, the pet does not take it.
    const at = await x11.geometry(petWid);
    await x11.click(at.x + 80, at.y + 80);
    await viewable(panelWid, true, 'the panel shown');
    await waitFor(async () => (await x11.activeWindow()) === panelWid, { what: 'the panel given the keyboard' });
    await x11.click(at.x + 80, at.y + 80);
    await viewable(panelWid, false, 'the panel hidden');
    await sleep(500);
    assert.notEqual(await x11.activeWindow(), petWid, 'the pet never takes the keyboard');
    assert.notEqual(await x11.focusedWindow(), petWid);
  } finally {
    editor.close();
    await app?.close();
  }
});

test('with a dock along the bottom, the pet first appears and the panel opens inside the work area', async () => {
  const DOCK = 60;
  const dock = await x11.plainWindow({ dockBottom: DOCK, colour: '#303840' });
  let app;
  try {
    // The window manager leaves the dock's strip out of the work area.
    await waitFor(async () => {
      const v = await run('xprop', ['-root', '_NET_WORKAREA']);
      return /=\s*0, 0, 1280, 740\b/.test(v);
    }, { what: 'the work area without the dock' });
    app = await launchApp();
    await app.page('pet');
    // Centred at the bottom of the work area, 80 px above the dock.
    const g = await waitFor(async () => {
      const p = await app.geometry('pet');
      return p.x === (SCREEN.width - 160) / 2 && p.y === SCREEN.height - DOCK - 200 - 80 ? p : null;
    }, { what: 'the pet at the bottom centre of the work area' });
    await sleep(500);
    await x11.screenshot(join(ARTIFACTS, 'sharing-dock-first-place.png'));

    // Just above the dock there is no room above or below for the panel: it opens beside the
    // pet, wholly inside the work area.
    await movePet(app, { x: 300, y: SCREEN.height - DOCK - 200 - 40 }, 'the pet near the dock');
    const low = await app.geometry('pet');
    await inputShapeSet(await app.xwindow('pet'));
    const panelWid = await app.xwindow('panel');
    await x11.click(low.x + 80, low.y + 80);
    await viewable(panelWid, true, 'the panel shown');
    await sleep(300);
    const frame = await outerFrame(panelWid);
    assert.ok(frame.y >= 0 && frame.y + frame.height <= SCREEN.height - DOCK, `the panel's frame ${JSON.stringify(frame)} above the dock`);
    assert.equal(frame.x, low.x + low.width + 8, 'beside the pet, 8 px away');
    await x11.screenshot(join(ARTIFACTS, 'sharing-dock-panel.png'));
    assert.equal(g.width, 160);
  } finally {
    dock.close();
    await app?.close();
  }
});
