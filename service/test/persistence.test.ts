import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import Database from 'better-sqlite3';
import { call, connect, origin, readState, signIn, signInWithPet, spawnService, tempDir } from './helpers.js';

test('a restart with the same --data keeps accounts, tokens, pets and moods', async () => {
  const data = tempDir();
  const args = ['serve', '--port', '0', '--data', data.path, '--llm', 'none'];
  let svc = await spawnService(args);
  let token: string;
  let before: any;
  try {
    const c = await connect(svc.url);
    token = await signInWithPet(c.client, origin(svc.url), 'erin', 'kiri');
    await call(c.client, 'pet_adopt', { token, pet_id: 'bubu', device_id: 'laptop' });
    await call(c.client, 'pet_interact', { token, pet_id: 'kiri', type: 'poke' });
    await call(c.client, 'pet_chat', { token, pet_id: 'kiri', session_id: 's1', message: '你好可爱' });
    before = await readState(c.client);
    assert.equal(before.mood, 'excited');
    await c.close();
  } finally {
    assert.equal(await svc.stop(), 0);
  }

  // What is on disk: a hash of the token, never the token; a private file.
  const file = join(data.path, 'tidewisp-pet.db');
  assert.equal(statSync(file).mode & 0o077, 0, 'the database is private to its owner');
  const db = new Database(file, { readonly: true });
  const hashes = db.prepare('SELECT hash FROM tokens').all() as { hash: string }[];
  db.close();
  assert.ok(hashes.some((h) => h.hash === createHash('sha256').update(token!).digest('hex')));
  for (const name of ['tidewisp-pet.db', 'tidewisp-pet.db-wal']) {
    try {
      assert.equal(readFileSync(join(data.path, name)).includes(Buffer.from(token!)), false, name);
    } catch (e: any) {
      if (e.code !== 'ENOENT') throw e;
    }
  }

  svc = await spawnService(args);
  try {
    const c = await connect(svc.url);
    // The old token still works, the pet kept its mood.
    assert.ok(!(await call(c.client, 'pet_subscribe', { token: token!, pet_id: 'kiri' })).isError);
    const after = await readState(c.client);
    assert.equal(after.mood, before.mood);
    assert.equal(after.name, before.name);
    // Signing in again finds the account with both pets.
    const status = await signIn(c.client, origin(svc.url), 'erin');
    assert.equal(status.status, 'ok');
    assert.deepEqual(status.pets.map((p: any) => p.id).sort(), ['bubu', 'kiri']);
    await c.close();
  } finally {
    await svc.stop();
    data.remove();
  }
});
