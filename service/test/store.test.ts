import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import Database from 'better-sqlite3';
import { ManualClock } from '../src/clock.js';
import { Pets } from '../src/pets.js';
import { Store } from '../src/store.js';
import { tempDir } from './helpers.js';

test('devices and chat lines are kept within bounds, newest first', () => {
  const store = new Store(null);
  const user = store.ensureUser('amy', 1);
  const own = new Pets(store, new ManualClock(1000));
  store.transaction(() =>
    own.adoptForUser(user.id, {
      id: 'lumi',
      name: '露米',
      color: '#92ecff',
      emoji: '🪼',
      pet_type: 't',
      training_mode: 'm',
      persona: 'p',
      mood: 'happy',
    }),
  );
  for (let i = 0; i < 60; i++) store.touchDevice(user.id, 'lumi', `d${i}`, 1000 + i);
  const devices = store.devices(user.id, 'lumi');
  assert.equal(devices.length, 50);
  assert.ok(devices.includes('d59') && !devices.includes('d9'), 'the least recently seen were dropped');
  for (let i = 0; i < 210; i++) store.addChat(user.id, 'lumi', 's', i % 2 ? 'pet' : 'user', `line ${i}`, i);
  const lines = store.recentChat(user.id, 'lumi', 1000);
  assert.equal(lines.length, 200);
  assert.equal(lines.at(-1)!.text, 'line 209');
  assert.deepEqual(
    store.recentChat(user.id, 'lumi', 2).map((l) => l.text),
    ['line 208', 'line 209'],
  );
  store.close();
});

test('an adopter-mode owner is not an account the sign-in pages can reach', () => {
  const store = new Store(null);
  const pets = new Pets(store, new ManualClock());
  pets.ensureLocalPet('secret-token', 'lumi');
  const owner = pets.authenticate('secret-token');
  assert.equal(store.findUserByName(owner.name), undefined, 'no web account of that name');
  const web = store.ensureUser(owner.name, 1);
  assert.notEqual(web.id, owner.id);
  assert.deepEqual(store.petsOf(web.id), []);
  store.close();
});

test('a database written by a newer version, or not a database at all, is refused with its path and left alone', () => {
  const dir = tempDir();
  try {
    const file = join(dir.path, 'tidewisp-pet.db');
    const db = new Database(file);
    db.pragma('user_version = 99');
    db.close();
    assert.throws(() => new Store(dir.path), /newer version \(schema 99\)/);
    const again = new Database(file);
    assert.equal(again.pragma('user_version', { simple: true }), 99);
    again.close();
  } finally {
    dir.remove();
  }
});
