// The pet's own menu on a right click, and the same controls in the tray's menu over D-Bus:
// hide, back to the first place, the three sizes, quiet mode, starting at login; the web
// engine's own context menu shown nowhere but in the panel's text fields.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp, startPlain } from './lib/app.mjs';
import { serviceClient, signedInWithPet, startService } from './lib/service.mjs';
import { centreOf, petShows, storeBinding } from './lib/chat.mjs';
import { movePet } from './lib/panel.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import { busNameOf, menuPath, trayClick } from './lib/tray.mjs';
import * as x11 from './lib/x11.mjs';

const TRAY_ID = 'tidewisp-pet';
const ENTRY = join(process.env.XDG_CONFIG_HOME ?? join(process.env.HOME, '.config'), 'autostart', 'com.tidewisp.pet.desktop');
// The screen is 1280 x 800: the first place of a 160 x 200 pet is the bottom centre, 80 px up.
const FIRST_PLACE = { x: 560, y: 520 };
const SIZES = { 小: { width: 120, height: 150 }, 标准: { width: 160, height: 200 }, 大: { width: 240, height: 300 } };

/** Mapped windows of the process that are none of ours by label: its open menus. */
async function openMenus(pid) {
  const menus = [];
  for (const wid of await x11.windowsOfPid(pid)) {
    if (await x11.property(wid, 'WM_WINDOW_ROLE')) continue;
    const g = await x11.geometry(wid).catch(() => null);
    if (g?.viewable && g.width > 40 && g.height > 40) menus.push({ wid, ...g });
  }
  return menus;
}

/** A real right click on the middle of the pet; resolves with the menu it opened. */
async function rightClickPet(app) {
  const g = await app.geometry('pet');
  const at = { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) + 10 };
  await x11.click(at.x, at.y, 3);
  const [menu] = await waitFor(async () => {
    const m = await openMenus(app.pid);
    return m.length ? m : null;
  }, { what: 'the pet menu open' });
  return { menu, at };
}

async function menuClosed(app) {
  await waitFor(async () => (await openMenus(app.pid)).length === 0, { what: 'the menu closed' });
}

/** Opens the pet's menu with a right click and picks an item with the keyboard. */
async function choose(app, keys) {
  await rightClickPet(app);
  for (const key of keys) {
    await x11.xdotool('key', key);
    await sleep(120);
  }
  await menuClosed(app);
}

const KEYS = {
  隐藏宠物: ['Down', 'Return'],
  回到初始位置: ['Down', 'Down', 'Return'],
  小: ['Down', 'Down', 'Down', 'Right', 'Return'],
  标准: ['Down', 'Down', 'Down', 'Right', 'Down', 'Return'],
  大: ['Down', 'Down', 'Down', 'Right', 'Down', 'Down', 'Return'],
  安静模式: ['Down', 'Down', 'Down', 'Down', 'Return'],
  开机自动启动: ['Down', 'Down', 'Down', 'Down', 'Down', 'Return'],
};

const bottomCentre = (g) => ({ x: g.x + g.width / 2, y: g.y + g.height });

/** The tray menu's items with their toggle state: [{id, label, toggle}] (toggle -1 without one). */
async function trayItems(pid) {
  const dest = await busNameOf(pid);
  const out = await run('gdbus', ['call', '--session', '--dest', dest, '--object-path', menuPath(TRAY_ID), '--method',
    'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '["label", "toggle-state", "type"]']);
  const items = [];
  for (const m of out.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const label = /'label': <'([^']*)'>/.exec(m[2])?.[1] ?? '';
    const toggle = Number(/'toggle-state': <(-?\d+)>/.exec(m[2])?.[1] ?? -1);
    const type = /'type': <'([^']*)'>/.exec(m[2])?.[1] ?? 'standard';
    if (m[1] !== '0') items.push({ id: Number(m[1]), label, toggle, type });
  }
  return items;
}

/** Counts audio outputs and sounds the pet page makes from now on. */
function countSounds(pet) {
  return pet.eval(() => {
    const proto = window.AudioContext.prototype;
    window.__sounds = { resumes: 0, plays: 0 };
    const resume = proto.resume;
    const compressor = proto.createDynamicsCompressor;
    proto.resume = function (...a) {
      window.__sounds.resumes++;
      return resume.apply(this, a);
    };
    proto.createDynamicsCompressor = function (...a) {
      window.__sounds.plays++;
      return compressor.apply(this, a);
    };
    return true;
  });
}

describe('the pet menu', () => {
  let service;
  let app;
  let bound;
  let client;
  const dataHome = freshDataHome('pet-menu');

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    rmSync(ENTRY, { force: true });
    service = await startService();
    bound = await signedInWithPet(service.url);
    app = await launchApp({ serviceUrl: service.url, dataHome });
    await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
    client = await serviceClient(service.url);
  });

  after(async () => {
    await client?.close();
    await app?.close();
    await service?.close();
    rmSync(ENTRY, { force: true });
  });

  test('a right click opens the native menu at the pointer, never the panel; Escape closes it', async () => {
    const pet = await app.page('pet');
    await pet.eval(() => ((window.__menuEvents = []), ['mousedown', 'contextmenu'].forEach((t) => addEventListener(t, (e) => window.__menuEvents.push(`${t} ${e.button}`), true))));
    const { menu, at } = await rightClickPet(app);
    await x11.screenshot(join(ARTIFACTS, 'pet-menu.png'));
    // At the pointer: one of its corners is where the click was.
    const corners = [[menu.x, menu.y], [menu.x, menu.y + menu.height], [menu.x + menu.width, menu.y], [menu.x + menu.width, menu.y + menu.height]];
    assert.ok(corners.some(([x, y]) => Math.abs(x - at.x) <= 4 && Math.abs(y - at.y) <= 4), `menu ${JSON.stringify(menu)} at ${JSON.stringify(at)}`);
    await x11.xdotool('key', 'Escape');
    await menuClosed(app);
    assert.equal((await app.geometry('panel')).viewable, false, 'a right click never opens the panel');
    assert.equal((await app.geometry('pet')).viewable, true);
    // The page never saw the right button: no drag, no sound, no engine menu.
    assert.deepEqual(await pet.eval(() => window.__menuEvents), []);
  });

  test('隐藏宠物 hides the pet (picked with the mouse); the tray brings it back', async () => {
    const { menu } = await rightClickPet(app);
    // The first item, a few pixels into the menu's top.
    await x11.click(menu.x + 40, menu.y + 14);
    await menuClosed(app);
    await waitFor(async () => !(await app.geometry('pet')).viewable, { what: 'the pet hidden' });
    await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
    await waitFor(async () => (await app.geometry('pet')).viewable, { what: 'the pet shown again' });
  });

  test('each size: the window at its size, the bottom centre kept, the picture sharp', async () => {
    await movePet(app, { x: 300, y: 300 }, 'the pet in the open');
    const before = bottomCentre(await app.geometry('pet'));
    for (const size of ['大', '小', '标准']) {
      await choose(app, KEYS[size]);
      const g = await waitFor(async () => {
        const now = await app.geometry('pet');
        return now.width === SIZES[size].width && now.height === SIZES[size].height ? now : null;
      }, { what: `the pet at size ${size}` });
      assert.deepEqual(bottomCentre(g), before, `size ${size} keeps the bottom centre`);
      const pet = await app.page('pet');
      const drawn = await waitFor(() => pet.eval(() => {
        const c = document.querySelector('canvas');
        const r = c.getBoundingClientRect();
        return { width: c.width, height: c.height, cssWidth: r.width, root: document.querySelector('.root').dataset.size };
      }).then((d) => (d.root === { 小: 'small', 标准: 'standard', 大: 'large' }[size] ? d : null)), { what: 'the canvas at its size' });
      assert.equal(drawn.cssWidth, drawn.width);
      await sleep(600);
      await x11.screenshot(join(ARTIFACTS, `pet-size-${size === '小' ? 'small' : size === '大' ? 'large' : 'standard'}.png`));
      // The place the resize left is kept.
      const stored = await pet.eval(() => JSON.parse(localStorage.getItem('tidewisp_pet_pos')));
      assert.deepEqual(stored, { x: g.x, y: g.y });
    }
  });

  test('回到初始位置 takes the pet to its first place and keeps it', async () => {
    await movePet(app, { x: 200, y: 200 }, 'the pet away from its first place');
    await choose(app, KEYS['回到初始位置']);
    await waitFor(async () => {
      const g = await app.geometry('pet');
      return g.x === FIRST_PLACE.x && g.y === FIRST_PLACE.y;
    }, { what: 'the pet at its first place' });
    const pet = await app.page('pet');
    assert.deepEqual(await pet.eval(() => JSON.parse(localStorage.getItem('tidewisp_pet_pos'))), FIRST_PLACE);
  });

  test('安静模式: a chat reply shows no bubble on the pet, a click plays no sound; the panel still opens', async () => {
    const pet = await app.page('pet');
    await choose(app, KEYS['安静模式']);
    await waitFor(() => pet.eval(() => document.querySelector('.root').dataset.quiet === 'true'), { what: 'quiet mode' });
    // A message from the pet, seen by the desktop pet at its next refresh.
    await client.tool('pet_subscribe', { token: bound.token, pet_id: bound.pet.id });
    await client.tool('pet_chat', { token: bound.token, pet_id: bound.pet.id, session_id: 'quiet-test', message: 'hello' });
    const state = JSON.parse((await client.client.readResource({ uri: 'pet://current/state' })).contents[0].text);
    assert.ok(state.message, 'the pet has something to say');
    await sleep(6000); // past the pet's 5 s refresh
    const shows = await petShows(pet);
    assert.equal(shows.bubble, '', `no bubble while quiet: ${JSON.stringify(shows)}`);
    await x11.screenshot(join(ARTIFACTS, 'pet-quiet.png'));

    await countSounds(pet);
    const g = await app.geometry('pet');
    await x11.click(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel opened by the click' });
    assert.deepEqual(await pet.eval(() => window.__sounds), { resumes: 0, plays: 0 });
    await x11.click(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
    await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel closed again' });

    // Quiet off through the tray: the bubble is back, and a click sounds.
    await trayClick(app.pid, TRAY_ID, '安静模式');
    await waitFor(async () => (await petShows(pet)).bubble !== '', { what: 'the bubble back', timeout: 8000 });
    await x11.click(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
    await waitFor(() => pet.eval(() => window.__sounds.plays === 1), { what: 'the click sound' });
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel opened' });
    await x11.click(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
    await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel closed' });
  });

  test('开机自动启动 writes a valid login entry and removes it; both menus show whether it is there', async () => {
    await choose(app, KEYS['开机自动启动']);
    await waitFor(() => existsSync(ENTRY), { what: 'the autostart entry' });
    const text = readFileSync(ENTRY, 'utf8');
    // Started from the build folder: not an installed program, so by its name.
    assert.match(text, /^Exec=tidewisp-pet --autostart$/m);
    await run('desktop-file-validate', [ENTRY]);
    const checked = async () => (await trayItems(app.pid)).find((i) => i.label === '开机自动启动')?.toggle;
    await waitFor(async () => (await checked()) === 1, { what: 'the tray check mark on' });
    await rightClickPet(app);
    await x11.screenshot(join(ARTIFACTS, 'pet-menu-autostart.png'));
    await x11.xdotool('key', 'Escape');
    await menuClosed(app);

    // Removed by hand: the tray's check mark follows; the tray's item writes it again.
    rmSync(ENTRY);
    await waitFor(async () => (await checked()) === 0, { what: 'the tray check mark off' });
    await trayClick(app.pid, TRAY_ID, '开机自动启动');
    await waitFor(() => existsSync(ENTRY), { what: 'the entry written again' });
    await choose(app, KEYS['开机自动启动']);
    await waitFor(() => !existsSync(ENTRY), { what: 'the entry removed' });
    await waitFor(async () => (await checked()) === 0, { what: 'the tray check mark off again' });
  });

  test('the tray menu: 显示/隐藏宠物 first, the same controls, 退出 last; its size items work', async () => {
    const items = (await trayItems(app.pid)).filter((i) => i.type !== 'separator');
    assert.deepEqual(items.map((i) => i.label), ['显示/隐藏宠物', '回到初始位置', '大小', '小', '标准', '大', '安静模式', '开机自动启动', '退出']);
    assert.deepEqual(items.filter((i) => ['小', '标准', '大'].includes(i.label)).map((i) => i.toggle), [0, 1, 0]);
    const before = bottomCentre(await app.geometry('pet'));
    await trayClick(app.pid, TRAY_ID, '大');
    await waitFor(async () => (await app.geometry('pet')).width === 240, { what: 'the pet large through the tray' });
    assert.deepEqual(bottomCentre(await app.geometry('pet')), before);
    await waitFor(async () => (await trayItems(app.pid)).filter((i) => ['小', '标准', '大'].includes(i.label)).map((i) => i.toggle).join() === '0,0,1',
      { what: 'the tray shows the new size' });
    await movePet(app, { x: 100, y: 100 }, 'the pet away');
    await trayClick(app.pid, TRAY_ID, '回到初始位置');
    // The first place of a 240 x 300 pet.
    await waitFor(async () => {
      const g = await app.geometry('pet');
      return g.x === 520 && g.y === 420;
    }, { what: 'the large pet at its first place' });
  });

  test('the size is kept across restarts; started at login the pet takes its place without the panel or the keyboard', async () => {
    await app.close();
    app = null;
    // The user is at work in another window when the session starts the pet.
    const work = await x11.backdrop('#336699', { x: 0, y: 0, width: 400, height: 300 });
    await x11.xdotool('windowactivate', '--sync', work.wid);
    const plain = await startPlain({ dataHome, args: ['--autostart'] });
    try {
      const wid = await x11.findWindow(plain.pid, 'pet');
      const g = await waitFor(async () => {
        const now = await x11.geometry(wid);
        return now.viewable && now.x === 520 && now.y === 420 ? now : null;
      }, { what: 'the large pet in its kept place' });
      assert.equal(g.width, 240);
      await sleep(1500);
      const active = Number((await x11.xdotool('getactivewindow').catch(() => '')).trim());
      assert.equal(active, work.wid, `the keyboard stays with the user's window (active ${active}, pet ${wid})`);
      const panel = await x11.findWindow(plain.pid, 'panel');
      assert.equal((await x11.geometry(panel)).viewable, false);
      await x11.screenshot(join(ARTIFACTS, 'pet-autostart-start.png'));
    } finally {
      await plain.close();
      work.close();
    }
  });
});

describe('the web engine\'s context menu', () => {
  test('shows nowhere but in the panel\'s text fields, with editing items only', async () => {
    const service = await startService();
    const bound = await signedInWithPet(service.url);
    const app = await launchApp({ serviceUrl: service.url });
    try {
      await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
      const pet = await app.page('pet');
      await movePet(app, { x: 200, y: 560 }, 'the pet clear of the panel');
      await pet.call('command', 'toggle_panel');
      await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel shown' });
      const panel = await app.page('panel');
      await waitFor(() => panel.eval(() => !!document.querySelector('.chat textarea')), { what: 'the chat' });
      // Outside a text field: nothing.
      const pg = await app.geometry('panel');
      await x11.click(pg.x + 40, pg.y + Math.floor(pg.height / 2), 3);
      await sleep(800);
      assert.deepEqual(await openMenus(app.pid), [], 'no engine menu outside text fields');
      // In the chat's text field: a small menu of editing items.
      const field = await centreOf(app, 'panel', '.chat textarea');
      await x11.click(field.x, field.y, 3);
      const [menu] = await waitFor(async () => {
        const m = await openMenus(app.pid);
        return m.length ? m : null;
      }, { what: 'the editing menu' });
      await x11.screenshot(join(ARTIFACTS, 'panel-text-menu.png'));
      // Cut, copy, paste, a separator at most, select all: far fewer rows than the engine's own.
      assert.ok(menu.height < 170, `editing items only: ${JSON.stringify(menu)}`);
      await x11.xdotool('key', 'Escape');
      await menuClosed(app);
    } finally {
      await app.close();
      await service.close();
    }
  });
});

describe('do not disturb', () => {
  test('GNOME\'s notification banners off keep the pet quiet while they are off, without changing the choice', async () => {
    // A settings store of the test's own that both the program and gsettings read and write.
    const env = { GSETTINGS_BACKEND: 'keyfile' };
    const gsettings = (...args) => run('gsettings', args, { env: { ...process.env, ...env } });
    await gsettings('set', 'org.gnome.desktop.notifications', 'show-banners', 'true');
    const app = await launchApp({ env });
    try {
      const pet = await app.page('pet');
      const quiet = () => pet.eval(() => document.querySelector('.root').dataset.quiet);
      await waitFor(async () => (await quiet()) === 'false', { what: 'the pet not quiet' });
      await gsettings('set', 'org.gnome.desktop.notifications', 'show-banners', 'false');
      await waitFor(async () => (await quiet()) === 'true', { what: 'the pet quiet while banners are off' });
      // The menu shows the user's own choice, still off.
      const items = await trayItems(app.pid);
      assert.equal(items.find((i) => i.label === '安静模式')?.toggle, 0);
      await gsettings('set', 'org.gnome.desktop.notifications', 'show-banners', 'true');
      await waitFor(async () => (await quiet()) === 'false', { what: 'the pet not quiet again' });
    } finally {
      await app.close();
    }
  });
});
