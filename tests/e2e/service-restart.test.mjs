// The pet service goes away and comes back while the application runs, bound, with the panel
// open: the pet keeps its last state and floats on, the panel says the service cannot be reached
// when the user chats or pokes and keeps what was typed; a new service process on the same data
// (its sessions forgotten) brings the live state back within 10 s without any action of the
// user, and the next chat message and poke work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ARTIFACTS, launchApp } from './lib/app.mjs';
import { serviceClient, signedInWithPet, startService } from './lib/service.mjs';
import { bubbles, clickOn, petShows, pressKey, showPanel, storeBinding, typeText } from './lib/chat.mjs';
import { painted } from './lib/panel.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const shot = (name) => join(ARTIFACTS, `service-restart-${name}.png`);
const FRAMES = fileURLToPath(new URL('./lib/frames.py', import.meta.url));
const UNREACHABLE = '无法连接到宠物服务，请检查网络或稍后再试';

/** Distinct pictures of the rectangle over `duration` ms, sampled every 100 ms. */
async function distinctFrames({ x, y, width, height }, duration) {
  const out = await run('python3', [FRAMES, x, y, width, height, 100, duration].map(String));
  const samples = JSON.parse(out.slice(out.indexOf('\n') + 1)); // after the "ready" line
  return new Set(samples.map(([, digest]) => digest)).size;
}

test('the service stopped and started again mid-session', { timeout: 180_000 }, async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  let service = await startService();
  const { port, data } = service;
  const bound = await signedInWithPet(service.url, { user: 'tove' });
  const app = await launchApp({ serviceUrl: service.url });
  let client;
  const serviceState = async () => JSON.parse((await client.client.readResource({ uri: 'pet://current/state' })).contents[0].text);
  const pokeBehindTheBack = () => client.tool('pet_interact', { token: bound.token, pet_id: bound.pet.id, type: 'poke' });
  try {
    await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
    const panel = await showPanel(app, '.chat textarea');
    const pet = await app.page('pet');
    client = await serviceClient(service.url);
    await client.tool('pet_subscribe', { token: bound.token, pet_id: bound.pet.id });

    // The pet shows the live state: a poke behind the application's back reaches it.
    await pokeBehindTheBack();
    const before = await serviceState();
    await waitFor(async () => (await petShows(pet)).bubble === before.message, { what: 'the pet showing the poke', timeout: 12000 });
    const last = await petShows(pet);

    // The service goes away.
    await client.close();
    await service.close();
    await sleep(6000); // more than one refresh of both pages
    assert.deepEqual(await petShows(pet), last, 'the pet keeps its last state');
    assert.ok((await distinctFrames(await app.geometry('pet'), 1000)) > 3, 'the pet keeps floating');
    assert.equal((await app.geometry('pet')).viewable, true);

    // Chat and poke say that the service cannot be reached; what was typed stays.
    await clickOn(app, 'panel', '.chat textarea');
    await typeText('still there?');
    await pressKey('Return');
    await waitFor(async () => (await bubbles(panel)).length === 2 && !(await panel.eval(() => document.querySelector('.chat textarea').disabled)), {
      what: 'the failed reply',
      timeout: 20000,
    });
    assert.deepEqual(await bubbles(panel), ['user:still there?', `failed:（宠物暂时无法回复：${UNREACHABLE}）`]);
    assert.equal(await panel.eval(() => document.querySelector('.chat textarea').value), 'still there?');
    await clickOn(app, 'panel', '.chat .poke');
    await waitFor(async () => (await panel.eval(() => document.querySelector('.chat .notice')?.textContent)) === UNREACHABLE, { what: 'the poke failing visibly' });
    await painted(panel);
    await x11.screenshot(shot('gone'));

    // A new service process on the same data and port; its sessions are gone.
    service = await startService({ data, port });
    const back = Date.now();
    client = await serviceClient(service.url);
    await client.tool('pet_subscribe', { token: bound.token, pet_id: bound.pet.id });
    await pokeBehindTheBack();
    const live = await serviceState();
    assert.notEqual(live.message, last.bubble, 'the new state differs from the one shown');
    await waitFor(async () => (await petShows(pet)).bubble === live.message, {
      what: 'the pet showing the live state again',
      timeout: Math.max(0, 10000 - (Date.now() - back)),
      interval: 100,
    });
    console.log(`the pet showed the live state ${Date.now() - back} ms after the service was back`);
    await x11.screenshot(shot('back-pet'));

    // The kept text goes out with Enter; the pet answers in the panel.
    await clickOn(app, 'panel', '.chat textarea');
    await pressKey('Return');
    await waitFor(async () => {
      const shown = await bubbles(panel);
      return shown.length === 4 && /^pet:.+/.test(shown[3]) && !(await panel.eval(() => document.querySelector('.chat textarea').disabled));
    }, { what: 'the reply after the service came back', timeout: 30000 });
    assert.equal((await bubbles(panel))[2], 'user:still there?');

    // A poke from the panel reaches the service again, and its failure line goes.
    const pokedFrom = (await serviceState()).message;
    await clickOn(app, 'panel', '.chat .poke');
    await waitFor(async () => (await serviceState()).message !== pokedFrom, { what: "the panel's poke at the service", timeout: 8000 });
    await waitFor(async () => (await panel.eval(() => document.querySelector('.chat .notice'))) === null, { what: 'the failure line gone' });
    await painted(panel);
    await x11.screenshot(shot('back'));
  } finally {
    await client?.close().catch(() => {});
    await app.close();
    await service.close();
  }
});
