// The panel window beside the pet, the host commands that move windows, and the tray menu,
// on the real window system.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

// The application runs under a small wrapper that records its exit status, as WebKitWebDriver
// (its parent) does not report it.
const scratch = process.env.E2E_ROOT ?? '/tmp';
const realBinary = resolve(process.env.TIDEWISP_BIN ?? 'build/tidewisp-pet');
const wrapper = join(scratch, `tidewisp-pet-exit-${process.pid}`);
writeFileSync(
  wrapper,
  `#!/bin/sh\n'${realBinary.replaceAll("'", "'\\''")}' "$@"\nstatus=$?\n` +
    `[ -n "$TIDEWISP_EXIT_FILE" ] && echo "$status" > "$TIDEWISP_EXIT_FILE"\nexit $status\n`,
);
chmodSync(wrapper, 0o755);
process.env.TIDEWISP_BIN = wrapper;

const { launchApp } = await import('./lib/app.mjs');
const x11 = await import('./lib/x11.mjs');
const { waitFor, sleep, processTree, run } = await import('./lib/proc.mjs');
const { busNameOf, trayClick, trayMenu } = await import('./lib/tray.mjs');

const TRAY_ID = 'tidewisp-pet';

/**
 * Where the panel's outer top-left corner belongs, from the pet's real geometry and the panel's
 * frame (physical px): the whole frame, title bar included, centred above the pet with the gap.
 */
function expectedPanelCorner(pet, scale, frame) {
  const gap = Math.trunc(8 * scale);
  const width = Math.max(2 * Math.trunc(190 * scale), frame.width);
  const height = Math.max(Math.trunc(520 * scale), frame.height);
  const x = pet.x + Math.floor(pet.width / 2) - Math.floor(width / 2);
  const above = pet.y - gap - height;
  return { x, y: above < 0 ? pet.y + pet.height + gap : above };
}

/** The outer (frame) top-left corner and size, and visibility of a window. */
async function outer(app, label) {
  const wid = await app.xwindow(label);
  const g = await x11.geometry(wid);
  const [left, right, top, bottom] = (await x11.frameExtents(wid)) ?? [0, 0, 0, 0];
  return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom, viewable: g.viewable, client: g };
}

async function command(page, name, args = {}) {
  const r = await page.call('command', name, args);
  assert.ok(r.ok, `${name} refused: ${r.error}`);
  return r.value;
}

async function waitViewable(app, label, viewable) {
  return waitFor(async () => {
    const o = await outer(app, label);
    return o.viewable === viewable ? o : null;
  }, { what: `"${label}" ${viewable ? 'shown' : 'hidden'}` });
}

async function activeWindow() {
  return Number((await x11.xdotool('getactivewindow').catch(() => '0')).trim());
}

/** Started app with the pet moved to (x, y) logical and the panel page loaded and hidden. */
async function start({ scale = 1, petAt = { x: 500, y: 600 }, env = {} } = {}) {
  const app = await launchApp({ scale, env });
  const pet = await app.page('pet');
  const panel = await app.page('panel');
  await waitViewable(app, 'panel', false);
  await command(pet, 'move_pet_window', petAt);
  const want = { x: petAt.x * scale, y: petAt.y * scale };
  await waitFor(async () => {
    const g = await app.geometry('pet');
    return g.x === want.x && g.y === want.y;
  }, { what: 'the pet at its place' });
  return { app, pet, panel };
}

/** Waits until the panel's outer corner is where the pet's geometry puts it. */
async function panelBesidePet(app, scale = 1) {
  let last;
  return waitFor(async () => {
    last = await outer(app, 'panel');
    const want = expectedPanelCorner(await app.geometry('pet'), scale, last);
    return last.viewable && last.x === want.x && last.y === want.y ? last : null;
  }, { what: `the panel beside the pet (last seen ${JSON.stringify(last)})` });
}

describe('panel window', () => {
  test('toggle_panel shows the panel beside the pet, a second toggle hides it', async () => {
    const { app, pet } = await start();
    try {
      assert.equal((await command(pet, 'toggle_panel')), null);
      const shown = await panelBesidePet(app);
      // Pet at (500, 600), 160 x 200: the panel's frame centred above it with the 8 px gap.
      assert.ok(shown.height > 520, 'the frame has a title bar');
      assert.deepEqual([shown.x + Math.floor(shown.width / 2), shown.y + shown.height], [580, 592]);
      assert.deepEqual([shown.client.width, shown.client.height], [380, 520]);
      await waitFor(async () => (await activeWindow()) === (await app.xwindow('panel')), { what: 'the panel focused' });

      await command(pet, 'toggle_panel');
      await waitViewable(app, 'panel', false);
    } finally {
      await app.close();
    }
  });

  test('a pet at the bottom centre, with room neither above nor below: the panel opens beside it, on the screen', async () => {
    // 1280 x 800: the pet's default place (560, 520) leaves 512 px above it and 72 below.
    const { app, pet } = await start({ petAt: { x: 560, y: 520 } });
    try {
      await command(pet, 'toggle_panel');
      const shown = await waitViewable(app, 'panel', true);
      const p = await waitFor(async () => {
        const o = await outer(app, 'panel');
        return o.x === 560 + 160 + 8 ? o : null;
      }, { what: 'the panel to the right of the pet' });
      const petBox = await app.geometry('pet');
      assert.ok(p.y >= 0 && p.client.y + p.client.height <= 800, `on the screen: ${JSON.stringify(p)}`);
      assert.ok(p.x >= petBox.x + petBox.width, `clear of the pet: ${JSON.stringify({ p, petBox, shown })}`);
      await x11.screenshot(join(process.env.E2E_ARTIFACTS ?? 'artifacts/e2e', 'panel-beside-bottom-pet.png'));
    } finally {
      await app.close();
    }
  });

  test("the title bar's close button hides the panel; the next toggle shows it beside the pet again", async () => {
    const { app, pet } = await start();
    try {
      await command(pet, 'toggle_panel');
      const shown = await panelBesidePet(app);
      const wid = await app.xwindow('panel');
      // The window manager's close button sits at the right end of the title bar.
      const [, right, top] = (await x11.frameExtents(wid)) ?? [0, 0, 0, 0];
      assert.ok(top > 0, 'the panel has a title bar');
      await x11.click(shown.client.x + shown.client.width + right - 10, shown.client.y - Math.ceil(top / 2));
      await waitViewable(app, 'panel', false);
      assert.equal(await app.xwindow('panel'), wid, 'the same window, hidden, not destroyed');

      // The pet moved meanwhile: the panel follows it.
      await command(pet, 'move_pet_window', { x: 700, y: 560 });
      await waitFor(async () => (await app.geometry('pet')).x === 700, { what: 'the pet moved' });
      await command(pet, 'toggle_panel');
      const again = await panelBesidePet(app);
      assert.deepEqual([again.x + Math.floor(again.width / 2), again.y + again.height], [700 + 80, 560 - 8]);
    } finally {
      await app.close();
    }
  });

  test("the panel's own close button (hide_panel) hides it; the pet does not take the keyboard", async () => {
    const { app, pet, panel } = await start();
    try {
      await command(pet, 'toggle_panel');
      const shown = await panelBesidePet(app);
      const panelWid = await app.xwindow('panel');
      await waitFor(async () => (await activeWindow()) === panelWid, { what: 'the panel focused' });

      const box = await panel.eval(() => {
        const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === '✕');
        const r = b.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      await x11.click(Math.round(shown.client.x + box.x), Math.round(shown.client.y + box.y));
      await waitViewable(app, 'panel', false);
      const petWid = await app.xwindow('pet');
      await sleep(500);
      assert.notEqual(await activeWindow(), petWid, 'the keyboard goes where the window manager puts it');
    } finally {
      await app.close();
    }
  });
  test('a reloaded panel page hides itself, sends panel_ready and is shown beside the pet again', async () => {
    const { app, pet, panel } = await start();
    try {
      await command(pet, 'toggle_panel');
      await panelBesidePet(app);
      // The request stays pending after its event; hide the panel without touching it.
      await command(panel, 'hide_panel');
      await waitViewable(app, 'panel', false);
      await panel.eval(() => {
        setTimeout(() => location.reload(), 0);
      });
      await waitFor(() => panel.eval(() => document.readyState === 'complete' && !!document.querySelector('[data-view="panel"]')),
        { what: 'the panel page reloaded' });
      await panelBesidePet(app);
    } finally {
      await app.close();
    }
  });
});

describe('move_pet_window', () => {
  test('at scale factor 2 places the window at doubled physical coordinates', async () => {
    const app = await launchApp({ scale: 2 });
    try {
      const pet = await app.page('pet');
      assert.equal(await command(pet, 'move_pet_window', { x: 150, y: 120 }), null);
      const g = await waitFor(async () => {
        const g = await app.geometry('pet');
        return g.x === 300 && g.y === 240 ? g : null;
      }, { what: 'the pet at 300,240' });
      assert.deepEqual([g.width, g.height], [320, 400]);
      // A fractional coordinate is refused and the window stays.
      const refused = await pet.call('command', 'move_pet_window', { x: 12.5, y: 20 });
      assert.equal(refused.ok, false);
      assert.match(refused.error, /"x".*move_pet_window/);
      await sleep(300);
      assert.deepEqual([(await app.geometry('pet')).x, (await app.geometry('pet')).y], [300, 240]);
    } finally {
      await app.close();
    }
  });
});

describe('tray menu', () => {
  test('one icon, "显示/隐藏宠物" first and "退出" last; "显示/隐藏宠物" hides then shows the pet in place', async () => {
    const { app } = await start({ petAt: { x: 420, y: 330 } });
    try {
      const items = await trayMenu(app.pid, TRAY_ID);
      // The pet's controls stand between them (pet-menu.test.mjs tries each).
      assert.deepEqual(items.map((i) => i.label),
        ['显示/隐藏宠物', '回到初始位置', '大小', '小', '标准', '大', '安静模式', '开机自动启动', '退出']);
      const tree = await run('gdbus', ['introspect', '--session', '--dest', await busNameOf(app.pid),
        '--object-path', '/org/ayatana/NotificationItem']);
      assert.equal((tree.match(/^\s+node \S+ \{/gm) ?? []).length, 1, `one status icon:\n${tree}`);

      const before = await app.geometry('pet');
      await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
      await waitViewable(app, 'pet', false);
      await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
      const after = await waitViewable(app, 'pet', true);
      assert.deepEqual([after.client.x, after.client.y], [before.x, before.y]);
      assert.equal((await outer(app, 'panel')).viewable, false, 'the panel is left alone');
    } finally {
      await app.close();
    }
  });

  test('"退出" ends the application with exit status 0 while the panel is open', async () => {
    const exitFile = join(scratch, `exit-${process.pid}-${Date.now()}`);
    const { app, pet } = await start({ env: { TIDEWISP_EXIT_FILE: exitFile } });
    try {
      await command(pet, 'toggle_panel');
      await panelBesidePet(app);
      await trayClick(app.pid, TRAY_ID, '退出');
      const status = await waitFor(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim(), {
        what: 'the application to exit',
      });
      assert.equal(status, '0');
      assert.equal(processTree(app.pid).length, 0);
    } finally {
      await app.close();
    }
  });
});
