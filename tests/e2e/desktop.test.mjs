// The pet on desktops as people run them: a close request only hides it, later starts of the
// program (and its desktop entry's actions) reach the running copy, a desktop without a tray or
// without a session bus still leaves a way to hide, show and quit, and without a compositor the
// pet is cut to its outline instead of a black box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN, freshDataHome, launchApp, startPlain } from './lib/app.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import { trayClick } from './lib/tray.mjs';
import * as x11 from './lib/x11.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const REPO = resolve(HERE, '..', '..');
const TRAY_ID = 'tidewisp-pet';
const NO_TRAY_LINE = /this desktop shows no tray icons \(no status-notifier host\).*`tidewisp-pet --toggle-pet` and `tidewisp-pet --quit`/;

/** Runs the executable to its end: {code, stdout, stderr}. */
function runBin(args, { dataHome, env = {} } = {}) {
  return new Promise((resolveRun) => {
    const proc = spawn(BIN, args, { env: { ...process.env, XDG_DATA_HOME: dataHome, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => (stdout += d));
    proc.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => proc.kill('SIGKILL'), 30000);
    proc.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolveRun({ code, signal, stdout, stderr });
    });
  });
}

/** The desktop entry as installing it writes it, pointing at the executable under test. */
function desktopEntry() {
  const template = readFileSync(join(REPO, 'packaging/linux/app.desktop.in'), 'utf8');
  const values = { exec: resolve(BIN), TIDEWISP_PRODUCT_NAME: 'tidewisp-pet', TIDEWISP_IDENTIFIER: 'com.tidewisp.pet',
    TIDEWISP_PACKAGE_NAME: 'tidewisp-pet' };
  const text = template.replace(/@([A-Za-z_]+)@/g, (_, k) => values[k]);
  const dir = join(process.env.E2E_ROOT ?? '/tmp', `entry-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'com.tidewisp.pet.desktop');
  writeFileSync(file, text);
  const actions = {};
  let group = null;
  for (const line of text.split('\n')) {
    const g = /^\[Desktop Action (.+)\]$/.exec(line) ?? /^\[(.+)\]$/.exec(line);
    if (g) group = line.startsWith('[Desktop Action') ? g[1] : null;
    else if (group && line.includes('=')) (actions[group] ??= {})[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return { file, actions };
}

/** Runs a command line in a plain shell, as a launcher runs a desktop action's Exec line. */
function shell(command, dataHome) {
  return new Promise((resolveRun) => {
    const proc = spawn('sh', ['-c', command], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => (stderr += d));
    proc.once('exit', (code) => resolveRun({ code, stderr }));
  });
}

async function viewable(wid, want) {
  return waitFor(async () => {
    const g = await x11.geometry(wid);
    return g.viewable === want ? g : null;
  }, { what: `the pet ${want ? 'shown' : 'hidden'}` });
}

test("the window manager's close on the pet hides it; the tray brings it back where it was", async () => {
  const app = await launchApp();
  try {
    const pet = await app.page('pet');
    await pet.call('command', 'move_pet_window', { x: 420, y: 330 });
    const wid = await app.xwindow('pet');
    const before = await waitFor(async () => {
      const g = await x11.geometry(wid);
      return g.x === 420 && g.y === 330 ? g : null;
    }, { what: 'the pet at its place' });
    // The pet never has the keyboard, so no Alt+F4 reaches it; the window manager's close does.
    await x11.requestClose(wid);
    await viewable(wid, false);
    await sleep(500);
    assert.equal((await x11.windowsOfPid(app.pid)).includes(wid), true, 'the pet window still exists');
    assert.ok(app.processes().length > 0, 'the program runs on');

    await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
    const after = await viewable(wid, true);
    assert.deepEqual([after.x, after.y], [before.x, before.y]);
    assert.equal(await pet.eval(() => document.visibilityState), 'visible');
  } finally {
    await app.close();
  }
});

test('from a plain shell: a second start shows a hidden pet, the entry\'s actions hide, show and quit it', async () => {
  const { file, actions } = desktopEntry();
  assert.equal(await run('desktop-file-validate', [file]), '');
  assert.deepEqual(Object.keys(actions), ['toggle-pet', 'quit']);
  assert.equal(actions['toggle-pet'].Name, '显示/隐藏宠物');
  assert.equal(actions.quit.Name, '退出');

  // This desktop has no status-notifier watcher, so no tray shows the icon.
  const owned = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher']);
  assert.match(owned, /false/);

  const first = await startPlain();
  try {
    const wid = await x11.findWindow(first.pid, 'pet');
    await viewable(wid, true);
    // The page moves its window from the configured corner to the pet's place; then it stays.
    const placed = await waitFor(async () => {
      const g = await x11.geometry(wid);
      return g.x !== 100 || g.y !== 100 ? g : null;
    }, { what: 'the pet placed by its page' });
    // One clear line says so and names what is left; the program keeps running.
    await waitFor(() => NO_TRAY_LINE.test(first.stderr()), { what: 'the line about the missing tray' });
    assert.equal(first.stderr().match(new RegExp(NO_TRAY_LINE.source, 'g')).length, 1, first.stderr());

    const toggle = (await shell(`exec ${actions['toggle-pet'].Exec}`, first.dataHome));
    assert.deepEqual(toggle, { code: 0, stderr: '' });
    await viewable(wid, false);

    // A start without options shows the hidden pet and raises it.
    const again = await runBin([], { dataHome: first.dataHome });
    assert.equal(again.code, 0, again.stderr);
    const shown = await viewable(wid, true);
    assert.deepEqual([shown.x, shown.y], [placed.x, placed.y]);
    // Shown above the others without taking the keyboard.
    assert.ok((await x11.netWmState(wid)).includes('_NET_WM_STATE_ABOVE'));
    await sleep(300);
    assert.notEqual(Number((await x11.xdotool('getactivewindow').catch(() => '0')).trim()), wid, 'the pet did not take the keyboard');

    assert.equal((await shell(`exec ${actions['toggle-pet'].Exec}`, first.dataHome)).code, 0);
    await viewable(wid, false);
    assert.equal((await shell(`exec ${actions['toggle-pet'].Exec}`, first.dataHome)).code, 0);
    const back = await viewable(wid, true);
    assert.deepEqual([back.x, back.y], [shown.x, shown.y]);
    assert.equal(first.proc.exitCode, null, 'still one pet, still running');

    const quit = await shell(`exec ${actions.quit.Exec}`, first.dataHome);
    assert.deepEqual(quit, { code: 0, stderr: '' });
    assert.deepEqual(await first.exited, { code: 0, signal: null }, first.stderr());
  } finally {
    if (first.proc.exitCode === null) await first.close();
  }
});

test('the command line: --help, a mistake, and --quit with no pet running', async () => {
  const dataHome = freshDataHome();
  const help = await runBin(['--help'], { dataHome });
  assert.equal(help.code, 0);
  for (const option of ['--toggle-pet', '--quit', '--help']) assert.ok(help.stdout.includes(option), help.stdout);

  const wrong = await runBin(['--toggle'], { dataHome });
  assert.equal(wrong.code, 2);
  assert.match(wrong.stderr, /unknown option --toggle \(see --help\)/);

  // Nothing runs: --quit has nothing to end and starts nothing.
  const quit = await runBin(['--quit'], { dataHome });
  assert.deepEqual([quit.code, quit.stderr], [0, 'tidewisp-pet is not running\n']);
});

test('without a session bus the lock still keeps one copy, and signals still end it in order', async () => {
  const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(process.env.E2E_ROOT ?? '/tmp', 'no-such-bus')}` };
  const first = await startPlain({ env });
  try {
    const wid = await x11.findWindow(first.pid, 'pet');
    await viewable(wid, true);
    const second = await runBin([], { dataHome: first.dataHome, env });
    assert.equal(second.code, 0);
    assert.match(second.stderr, /^tidewisp-pet is already running \(data in .+com\.tidewisp\.pet\)$/m);
    assert.equal(first.proc.exitCode, null);
  } finally {
    assert.deepEqual(await first.close(), { code: 0, signal: null }, first.stderr());
  }
});

test('without a compositor the pet is cut to its outline: the desktop shows around the creature', async () => {
  // A desktop of its own, without xcompmgr, and a test run of its own (node:test marks the
  // files it runs by NODE_TEST_CONTEXT).
  const env = { ...process.env, WITH_DESKTOP_INNER: '', WITH_DESKTOP_NO_COMPOSITOR: '1' };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn(join(HERE, 'lib', 'with-desktop'), ['--size', '800x600', process.execPath, '--test', join(HERE, 'lib', 'uncomposited.mjs')], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const code = await new Promise((r) => child.once('exit', (c) => r(c)));
  assert.equal(code, 0, out);
  assert.match(out, /^# pass 1$/m, out);
  console.log(out.match(/pet window .*/)?.[0]);
});

test('with a tray host nothing is logged about it; when the host goes away and comes back, the log follows', async () => {
  // A stand-in status-notifier watcher with one host registered (Debian's python3-gi).
  const watcher = spawn('/usr/bin/python3', [join(HERE, 'lib', 'fake-watcher.py'), '--host'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let said = '';
  watcher.stdout.on('data', (d) => (said += d));
  let app;
  try {
    await waitFor(() => said.includes('ready'), { what: 'the stand-in watcher' });
    app = await startPlain();
    const PRESENT = /a tray \(status-notifier host\) is present/g;
    const count = (re) => (app.stderr().match(new RegExp(re.source, 'g')) ?? []).length;
    await waitFor(() => count(PRESENT) === 1, { what: 'the line about the tray' });
    await x11.findWindow(app.pid, 'pet');
    assert.equal(count(NO_TRAY_LINE), 0, app.stderr());

    watcher.stdin.write('nohost\n');
    await waitFor(() => count(NO_TRAY_LINE) === 1, { what: 'the line about the missing tray' });
    watcher.stdin.write('host\n');
    await waitFor(() => count(PRESENT) === 2, { what: 'the tray back' });
    // The watcher itself goes away: no tray again.
    watcher.kill();
    await waitFor(() => count(NO_TRAY_LINE) === 2, { what: 'the line once the watcher is gone' });
    assert.equal(app.proc.exitCode, null, 'the program keeps running');
  } finally {
    watcher.kill();
    if (app) assert.deepEqual(await app.close(), { code: 0, signal: null }, app.stderr());
  }
});
