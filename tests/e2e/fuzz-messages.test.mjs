// Generated hostile messages from the application's own pages to its host: malformed envelopes,
// near-miss names, extreme and wrong arguments, values that are not JSON, interleaved with valid
// calls. Nothing may crash or hang, every bad message is refused clearly, and nothing outside the
// permission set happens: no file written outside the data folder, nothing handed to the desktop.
//
// FUZZ_SEED replays a run (the seed is printed); FUZZ_FIRST and FUZZ_COUNT pick messages of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomInt } from 'node:crypto';
import { freshDataHome, launchApp, startPlain } from './lib/app.mjs';
import { fuzzBatch, replayNote } from './lib/fuzz-pages.mjs';
import { waitFor } from './lib/proc.mjs';
import { GRANTS } from './lib/permissions.mjs';

const SEED = process.env.FUZZ_SEED ? Number(process.env.FUZZ_SEED) >>> 0 : randomInt(2 ** 32);
const FIRST = Number(process.env.FUZZ_FIRST ?? 0);
const COUNT = Number(process.env.FUZZ_COUNT ?? 10000);
const BATCH = 1000;

// Default handlers for every scheme and for folders: a script that records what it was given.
function recordingDesktop() {
  const root = freshDataHome('fuzz-desktop');
  const record = join(root, 'launched.txt');
  const script = join(root, 'record.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(root, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  const types = ['http', 'https', 'mailto', 'tel', 'file', 'ftp', 'javascript', 'data', 'smb', 'sms', 'about', 'vbscript', 'tidewisp']
    .map((s) => `x-scheme-handler/${s}`)
    .concat(['inode/directory', 'text/plain', 'application/octet-stream']);
  writeFileSync(
    join(apps, 'recording.desktop'),
    `[Desktop Entry]\nType=Application\nName=recording\nExec=${script} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  );
  const config = join(root, 'config');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'mimeapps.list'), `[Default Applications]\n${types.map((t) => `${t}=recording.desktop`).join('\n')}\n`);
  return { config, dataDirs: join(root, 'data'), launched: () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n') : []) };
}

// path -> "size mtime" of every file below the folders, leaving out `skip`.
function snapshot(folders, skip) {
  const out = new Map();
  const walk = (dir) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = join(dir, e.name);
      if (p === skip) continue;
      if (e.isDirectory()) walk(p);
      else {
        try {
          const s = statSync(p);
          out.set(p, `${s.size} ${s.mtimeMs}`);
        } catch {
          /* gone meanwhile */
        }
      }
    }
  };
  for (const f of folders) if (f) walk(f);
  return out;
}

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};

test(`${COUNT} generated messages from both pages (seed ${SEED})`, async () => {
  console.log(`fuzz seed ${SEED} (replay with FUZZ_SEED=${SEED}), messages ${FIRST}..${FIRST + COUNT - 1}`);
  const dataHome = freshDataHome('fuzz');
  const desktop = recordingDesktop();
  const app = await launchApp({ dataHome, env: { XDG_CONFIG_HOME: desktop.config, XDG_DATA_DIRS: `${desktop.dataDirs}:/usr/share` } });
  try {
    await app.driver.setTimeouts({ script: 180000 });
    const pages = [await app.page('pet'), await app.page('panel')];
    const lockFile = join(app.dataDir, 'instance.lock');
    const lockBefore = statSync(lockFile);
    const watched = [process.env.HOME, process.env.XDG_CONFIG_HOME, process.env.XDG_CACHE_HOME, process.env.XDG_RUNTIME_DIR, dataHome];
    const before = snapshot(watched, app.dataDir);

    const totals = { sent: 0, resolved: 0, rejected: 0, refusedInPage: 0, undelivered: 0, slowestMs: 0, afterMs: 0 };
    const errorsSeen = {};
    const violations = [];
    const started = Date.now();
    for (let first = FIRST, n = 0; first < FIRST + COUNT; first += BATCH, n++) {
      const count = Math.min(BATCH, FIRST + COUNT - first);
      const page = pages[n % 2];
      const report = await page.eval(fuzzBatch, SEED, first, count, { label: page.label, granted: Object.keys(GRANTS[page.label]) });
      for (const k of ['sent', 'resolved', 'rejected', 'refusedInPage', 'undelivered']) totals[k] += report[k];
      totals.slowestMs = Math.max(totals.slowestMs, report.slowestMs);
      totals.afterMs = Math.max(totals.afterMs, report.afterMs);
      for (const [k, v] of Object.entries(report.errorsSeen)) errorsSeen[k] = (errorsSeen[k] ?? 0) + v;
      for (const v of report.violations) violations.push({ ...v, page: page.label, replay: replayNote(SEED, v.i) });
      assert.equal(process.kill(app.pid, 0), true, `the host is alive after messages ${first}..${first + count - 1}`);
      // The host answers a valid call within a second after each batch.
      assert.ok(report.afterMs < 1000, `a valid call took ${report.afterMs} ms after messages ${first}..${first + count - 1}`);
    }
    const seconds = (Date.now() - started) / 1000;
    console.log(`fuzz: ${JSON.stringify(totals)} in ${seconds.toFixed(1)} s`);
    console.log(`fuzz: refusals by kind: ${JSON.stringify(errorsSeen)}`);
    assert.deepEqual(violations, [], `seed ${SEED}`);
    assert.equal(totals.sent + totals.refusedInPage, COUNT);

    // Nothing outside the permission set happened.
    assert.deepEqual(desktop.launched(), [], 'nothing was handed to the desktop');
    const after = snapshot(watched, app.dataDir);
    const changed = [...after].filter(([p, v]) => before.get(p) !== v).map(([p]) => p);
    assert.deepEqual(changed, [], 'no file outside the data folder was written');
    const names = readdirSync(app.dataDir).sort();
    for (const name of names)
      assert.match(name, /^(instance\.lock|webkit|webkit-cache|fuzz\.json|fuzz-extreme\.json)$/, `unexpected file ${name} in the data folder`);
    const lockAfter = statSync(lockFile);
    assert.equal(lockAfter.ino, lockBefore.ino, 'the single-instance lock is the same file');
    // The valid calls' store holds what they wrote, as JSON.
    const stored = JSON.parse(readFileSync(join(app.dataDir, 'fuzz.json'), 'utf8'));
    for (const v of Object.values(stored)) assert.equal(typeof v.n, 'number');
    for (const [key, value] of Object.entries(stored))
      assert.deepEqual(ok(await pages[1].call('facility', 'store.get', { store: 'fuzz.json', key })), value, key);
  } finally {
    await app.close();
  }
});

test('a page cannot reach the single-instance lock, and a second copy still stops', async () => {
  const dataHome = freshDataHome('fuzz-lock');
  const app = await launchApp({ dataHome });
  try {
    const panel = await app.page('panel');
    const lockFile = join(app.dataDir, 'instance.lock');
    const inode = statSync(lockFile).ino;
    for (const op of ['load', 'get', 'save', 'set']) {
      const r = await panel.call('facility', `store.${op}`, { store: 'instance.lock', key: 'k', value: 1 });
      assert.equal(r.ok, false, op);
      assert.match(r.error, /store name "instance\.lock" is not allowed: it must end in "\.json"/);
    }
    assert.equal(statSync(lockFile).ino, inode, 'the lock was not moved aside');
    assert.deepEqual(readdirSync(app.dataDir).filter((f) => f.includes('corrupt')), []);

    // Without a session bus the lock is what stops a second copy (with one, the second start
    // hands its request to the running copy before the lock is looked at).
    const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(process.env.E2E_ROOT ?? '/tmp', 'no-such-bus')}` };
    const second = await startPlain({ dataHome, env: noBus });
    const ended = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
    if (ended === 'still running') await second.close();
    assert.deepEqual(ended, { code: 0, signal: null }, second.stderr());
    assert.match(second.stderr(), /is already running/);
  } finally {
    await app.close();
  }
});

test('window positions the display cannot address are refused and the window stays', async () => {
  const app = await launchApp();
  try {
    const pet = await app.page('pet');
    const panel = await app.page('panel');
    ok(await pet.call('command', 'move_pet_window', { x: 100, y: 120 }));
    await waitFor(async () => {
      const g = await app.geometry('pet');
      return g.x === 100 && g.y === 120;
    }, { what: 'the pet at 100,120' });
    const cases = [
      ['window', 'set_position', { x: 1e308, y: 0, logical: true }],
      ['window', 'set_position', { x: 0, y: -1e300, logical: true }],
      ['window', 'set_position', { x: 70000, y: 10 }],
      ['window', 'set_position', { x: 10, y: 32768 }],
      ['window', 'set_position', { x: 2 ** 31 - 1, y: -(2 ** 31) }],
    ];
    for (const [kind, name, args] of cases) {
      const r = await panel.call(kind, name, args);
      assert.equal(r.ok, false, `${name} ${JSON.stringify(args)}`);
      assert.match(r.error, /outside what the display can address/);
    }
    // Commands ignore a window operation that fails: answered, and the window stays.
    for (const args of [{ x: 40000, y: 10 }, { x: 2 ** 31 - 1, y: 2 ** 31 - 1 }, { x: -32768, y: 0 }])
      assert.equal(ok(await pet.call('command', 'move_pet_window', args)), null);
    const g = await app.geometry('pet');
    assert.deepEqual([g.x, g.y], [100, 120], 'the pet stayed where it was');
  } finally {
    await app.close();
  }
});
