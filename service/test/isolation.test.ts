import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ManualClock } from '../src/clock.js';
import { startService, type RunningService } from '../src/server.js';
import { call, connect, origin, readState, signInWithPet, text, type Connected } from './helpers.js';

let svc: RunningService;
let alice: Connected;
let bob: Connected;
let aliceToken: string;
let bobToken: string;

before(async () => {
  svc = await startService({ port: 0, dataDir: null, clock: new ManualClock(), log: () => {} });
  alice = await connect(svc.url);
  bob = await connect(svc.url);
  // Both adopt the same kind of pet: each gets a pet of their own.
  aliceToken = await signInWithPet(alice.client, origin(svc.url), 'alice', 'lumi');
  bobToken = await signInWithPet(bob.client, origin(svc.url), 'bob', 'lumi');
});
after(async () => {
  await alice?.close();
  await bob?.close();
  await svc?.close();
});

test('two sessions with different accounts see only their own pet', async () => {
  const bobBefore = await readState(bob.client);
  const bobUpdates = bob.updates.length;
  for (let i = 0; i < 5; i++)
    await call(alice.client, 'pet_interact', { token: aliceToken, pet_id: 'lumi', type: 'poke' });
  await call(alice.client, 'pet_chat', {
    token: aliceToken,
    pet_id: 'lumi',
    session_id: 'a',
    message: '只告诉你一个秘密',
  });

  const aliceState = await readState(alice.client);
  assert.equal(aliceState.mood, 'grumpy');
  assert.ok(aliceState.message);
  assert.deepEqual(await readState(bob.client), bobBefore, "bob's lumi did not change");
  assert.equal(bob.updates.length, bobUpdates, "bob was not told about alice's pet");
  assert.deepEqual(svc.store.recentChat(2, 'lumi', 10), [], "bob's pet has no share of alice's chat");
});

test('two sessions of one account following different pets keep them apart', async () => {
  await call(alice.client, 'pet_adopt', { token: aliceToken, pet_id: 'momo', device_id: 'd' });
  const second = await connect(svc.url);
  await call(second.client, 'pet_subscribe', { token: aliceToken, pet_id: 'momo' });
  assert.equal((await readState(second.client)).id, 'momo');
  assert.equal((await readState(alice.client)).id, 'lumi');
  const n = second.updates.length;
  await call(alice.client, 'pet_interact', { token: aliceToken, pet_id: 'lumi', type: 'poke' });
  assert.equal(second.updates.length, n);
  await second.close();
});

test("a token reaches only its own account's pets", async () => {
  await call(alice.client, 'pet_adopt', { token: aliceToken, pet_id: 'kiri', device_id: 'd' });
  for (const [name, args] of [
    ['pet_subscribe', { token: bobToken, pet_id: 'kiri' }],
    ['pet_select', { token: bobToken, pet_id: 'kiri', device_id: 'x' }],
    ['pet_interact', { token: bobToken, pet_id: 'kiri', type: 'poke' }],
    ['pet_chat', { token: bobToken, pet_id: 'kiri', session_id: 's', message: 'hi' }],
  ] as const) {
    const r = await call(bob.client, name, args);
    assert.equal(r.isError, true, name);
    assert.equal(text(r), '你的账号下没有这只宠物：kiri');
  }
  assert.equal((await readState(bob.client)).id, 'lumi', 'bob still follows his own pet');
});
