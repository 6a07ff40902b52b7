// Writes cut short. The whole program is killed (SIGKILL, every process) at random moments while
// it saves the key-value store and the pet's position and binding in page storage; after each
// restart every stored value is one that was written (the last acknowledged or a later one for the
// store), never a broken file, and the program starts with it. Then a full disk (a small tmpfs):
// a clear error and nothing lost that was there.
//
// KILL_ROUNDS sets the number of rounds (default 20); KILL_SEED replays a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { closeSync, existsSync, openSync, readFileSync, readdirSync, rmSync, unlinkSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataHome, launchApp } from './lib/app.mjs';
import { sleep, waitFor } from './lib/proc.mjs';

const ROUNDS = Number(process.env.KILL_ROUNDS ?? 20);
const SEED = process.env.KILL_SEED ? Number(process.env.KILL_SEED) >>> 0 : randomInt(2 ** 32);
const POSITION_KEY = 'tidewisp_pet_pos';
const BINDING_KEY = 'tidewisp_binding';

function rng(seed) {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// SIGKILL to the application and every process it started, all at once.
function killWhole(app) {
  const tree = app.processes();
  for (const p of tree) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  }
  return tree;
}

async function dropDriver(app) {
  try {
    await Promise.race([app.driver.quit(), sleep(3000)]);
  } catch {
    /* the session died with the program */
  }
  try {
    app.driver.proc.kill('SIGKILL');
  } catch {
    /* gone */
  }
}

const position = (n) => ({ x: 100 + (n % 200), y: 100 + (n % 150) });
const blob = (n) => `${n}:`.padEnd(200000, '#');
const binding = (n) => ({
  active_pet_id: `pet-${n}`,
  active_pet: { id: `pet-${n}`, name: `Pet ${n}`, appearance: { tint: n % 360 }, padding: 'p'.repeat(2000) },
});

test(`the program killed while saving, ${ROUNDS} rounds (seed ${SEED})`, async () => {
  console.log(`killed-writes seed ${SEED} (replay with KILL_SEED=${SEED}), ${ROUNDS} rounds`);
  const random = rng(SEED);
  const dataHome = freshDataHome('killed');
  const dataDir = join(dataHome, 'com.tidewisp.pet');
  let acked = 0; // the last store value a call confirmed: it is on disk
  let sent = 0; // the last store value sent
  let pageFloor = 0; // page storage as read at the last start: it never goes back below that
  let pageMax = 0; // more than the page can have written
  const seenStore = [];
  const seenPage = [];
  for (let round = 1; round <= ROUNDS + 1; round++) {
    const app = await launchApp({ dataHome });
    try {
      const pet = await app.page('pet');
      const panel = await app.page('panel'); // the store is the panel's
      // What the program started with.
      if (round > 1) {
        const file = join(dataDir, 'device.json');
        if (existsSync(file)) {
          const stored = JSON.parse(readFileSync(file, 'utf8')).value; // a broken file throws here
          const n = stored.n;
          assert.ok(n >= acked && n <= sent, `round ${round}: the store holds ${n}, acknowledged ${acked}, sent ${sent}`);
          assert.equal(stored.blob, blob(n), `round ${round}: the value is whole`);
          assert.equal((await panel.call('facility', 'store.get', { store: 'device.json', key: 'value' })).value.n, n);
          acked = sent = n;
          seenStore.push(n);
        } else {
          assert.equal(acked, 0, `round ${round}: the store file is gone`);
        }
        const leftovers = readdirSync(dataDir).filter((f) => f.includes('.tmp-') || f.includes('.corrupt-'));
        assert.deepEqual(leftovers, [], `round ${round}: no broken or half-written files`);

        const [posText, bindingText] = await pet.eval((pk, bk) => [localStorage.getItem(pk), localStorage.getItem(bk)], POSITION_KEY, BINDING_KEY);
        if (bindingText !== null) {
          const b = JSON.parse(bindingText);
          const m = Number(b.active_pet_id.slice(4));
          assert.deepEqual(b, binding(m), `round ${round}: the binding is whole`);
          assert.ok(m >= pageFloor && m <= pageMax, `round ${round}: binding ${m}, floor ${pageFloor}, at most ${pageMax}`);
          const p = JSON.parse(posText);
          assert.ok(Number.isInteger(p.x) && Number.isInteger(p.y), `round ${round}: position ${posText}`);
          // The pet window started where the stored position says.
          const g = await app.geometry('pet');
          assert.deepEqual([g.x, g.y], [p.x, p.y], `round ${round}: the pet placed at its stored position`);
          pageFloor = m;
          seenPage.push(m);
        }
      }
      if (round > ROUNDS) break;

      // Writers: page storage from inside the page, the store from here (each call awaited).
      await pet.eval(
        (pk, bk, start, padding) => {
          let n = start;
          const step = () => {
            for (let i = 0; i < 20; i++) {
              n++;
              localStorage.setItem(pk, JSON.stringify({ x: 100 + (n % 200), y: 100 + (n % 150) }));
              localStorage.setItem(bk, JSON.stringify({
                active_pet_id: `pet-${n}`,
                active_pet: { id: `pet-${n}`, name: `Pet ${n}`, appearance: { tint: n % 360 }, padding },
              }));
            }
            window.__written = n;
            setTimeout(step, 0);
          };
          step();
        },
        POSITION_KEY,
        BINDING_KEY,
        pageMax,
        'p'.repeat(2000),
      );
      let killed = false;
      const writer = (async () => {
        while (!killed) {
          const n = ++sent;
          const r = await panel.call('facility', 'store.set', { store: 'device.json', key: 'value', value: { n, blob: blob(n) } }).catch(() => null);
          if (killed || !r) break;
          assert.equal(r.ok, true, r.error);
          acked = n;
        }
      })();
      await sleep(200 + Math.floor(random() * 1500));
      // The page writes a few hundred values at most between this read and the kill.
      pageMax = (await pet.eval(() => window.__written)) + 100000;
      killed = true;
      killWhole(app);
      await writer;
    } finally {
      killWhole(app);
      await dropDriver(app);
    }
    await waitFor(() => !existsSync(`/proc/${app.pid}`), { what: 'the killed program gone' });
  }
  console.log(`killed-writes: store values after restarts ${seenStore.join(',')}; page binding counters ${seenPage.join(',')}`);
  assert.ok(seenStore.length >= ROUNDS / 2, 'most rounds stored something before the kill');
});

// Fills the file system holding `dir` up to the last byte; returns the filler's path.
function fillUp(dir) {
  const filler = join(dir, 'filler');
  const fd = openSync(filler, 'w');
  const chunk = Buffer.alloc(1 << 20, 1);
  try {
    for (let size = chunk.length; size >= 1; ) {
      try {
        writeSync(fd, chunk, 0, size);
      } catch (err) {
        if (err.code !== 'ENOSPC') throw err;
        size >>= 1;
      }
    }
  } finally {
    closeSync(fd);
  }
  return filler;
}

test('a full disk: a clear error, and nothing that was stored is lost', async (t) => {
  const mnt = freshDataHome('full-disk');
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=48m,mode=0700', 'tmpfs', mnt], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    t.skip(`a small tmpfs cannot be mounted here (needs root): ${mounted.stderr.trim()}`);
    return;
  }
  try {
    const dataDir = join(mnt, 'com.tidewisp.pet');
    let app = await launchApp({ dataHome: mnt });
    let filler;
    try {
      const pet = await app.page('pet');
      const panel = await app.page('panel'); // the store is the panel's
      const set = (n) => panel.call('facility', 'store.set', { store: 'device.json', key: 'value', value: { n, blob: blob(n) } });
      assert.equal((await set(1)).ok, true);
      await pet.eval((pk, bk, b) => {
        localStorage.setItem(pk, JSON.stringify({ x: 150, y: 160 }));
        localStorage.setItem(bk, JSON.stringify(b));
      }, POSITION_KEY, BINDING_KEY, binding(1));
      await sleep(1500); // page storage reaches its database

      filler = fillUp(mnt);
      const refused = await set(2);
      assert.equal(refused.ok, false, 'a store write on a full disk fails');
      assert.match(refused.error, /key-value store "device\.json": cannot (write|flush|create).*No space left on device/);
      assert.equal(JSON.parse(readFileSync(join(dataDir, 'device.json'), 'utf8')).value.n, 1, 'the file keeps what it had');
      assert.equal((await panel.call('facility', 'store.get', { store: 'device.json', key: 'value' })).value.n, 1);
      assert.deepEqual(readdirSync(dataDir).filter((f) => f.includes('.tmp-')), [], 'no temporary file left behind');
      // Page storage on a full disk: the engine may refuse or keep it in memory; either is fine,
      // a broken record is not.
      await pet.eval((pk, bk, b) => {
        try {
          localStorage.setItem(pk, JSON.stringify({ x: 250, y: 200 }));
          localStorage.setItem(bk, JSON.stringify(b));
        } catch {
          /* quota */
        }
      }, POSITION_KEY, BINDING_KEY, binding(2));
      await sleep(1000);
    } finally {
      await app.close();
    }

    // Started again with the disk still full: it starts, with the old values or the new ones.
    app = await launchApp({ dataHome: mnt });
    try {
      const pet = await app.page('pet');
      const panel = await app.page('panel'); // the store is the panel's
      assert.equal((await panel.call('facility', 'store.get', { store: 'device.json', key: 'value' })).value.n, 1);
      const [pos, b] = await pet.eval((pk, bk) => [localStorage.getItem(pk), localStorage.getItem(bk)], POSITION_KEY, BINDING_KEY);
      assert.ok([JSON.stringify({ x: 150, y: 160 }), JSON.stringify({ x: 250, y: 200 })].includes(pos), `position ${pos}`);
      assert.ok([JSON.stringify(binding(1)), JSON.stringify(binding(2))].includes(b), `binding ${b?.slice(0, 80)}`);
      // Room again: writes work.
      unlinkSync(filler);
      const r = await panel.call('facility', 'store.set', { store: 'device.json', key: 'value', value: { n: 3, blob: blob(3) } });
      assert.equal(r.ok, true, r.error);
      assert.equal(JSON.parse(readFileSync(join(dataDir, 'device.json'), 'utf8')).value.n, 3);
    } finally {
      await app.close();
    }
  } finally {
    spawnSync('umount', ['-l', mnt]);
    rmSync(mnt, { recursive: true, force: true });
  }
});
