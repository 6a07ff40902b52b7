// The chat screen in the real application with the reference pet service: a message typed and
// sent with Enter, the reply in the panel, the pet on the desktop thinking, talking and floating
// again; and a poke from the panel that the desktop pet shows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, launchApp } from './lib/app.mjs';
import { serviceClient, signedInWithPet, startService } from './lib/service.mjs';
import { bubbles, clickOn, petShows, pressKey, showPanel, storeBinding, stubTools, typeText, watchPet } from './lib/chat.mjs';
import { run, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const REPLY = 'Blub blub, the sea is warm today. Shall we drift together?';
// Longer than the desktop pet's 5 s refresh, so it is seen thinking.
const THINK_SECONDS = 6;

describe('chat', () => {
  let service;
  let app;
  let bound;
  let client;
  let watch;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const tools = stubTools(join(process.env.E2E_ROOT ?? '/tmp', `chat-tools-${process.pid}`), ['claude'], { reply: REPLY, delaySeconds: THINK_SECONDS });
    service = await startService({ args: ['--llm', 'claude'], env: { PATH: `${tools}:${process.env.PATH}` } });
    bound = await signedInWithPet(service.url);
    app = await launchApp({ serviceUrl: service.url });
    await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
    // The test's own view of the pet, as the service keeps it.
    client = await serviceClient(service.url);
    await client.tool('pet_subscribe', { token: bound.token, pet_id: bound.pet.id });
  });

  after(async () => {
    // A test that failed half-way leaves its watcher running, which would keep the run alive.
    await watch?.stop();
    await client?.close();
    await app?.close();
    await service?.close();
  });

  const serviceState = async () => {
    const r = await client.client.readResource({ uri: 'pet://current/state' });
    return JSON.parse(r.contents[0].text);
  };

  test('typed message and Enter: the reply in the panel; the pet thinks, talks with its first words, then floats', async () => {
    const panel = await showPanel(app, '.chat textarea');
    assert.equal(await panel.eval(() => document.querySelector('.chat .empty')?.textContent), '和你的宠物打个招呼吧～');
    const pet = await app.page('pet');
    await waitFor(async () => (await petShows(pet)).activity === 'idle', { what: 'the pet idle', timeout: 12000 });

    await clickOn(app, 'panel', '.chat textarea');
    await typeText('hello lumi');
    watch = watchPet(pet);
    await pressKey('Return');

    // Sent at once: the user's bubble and the blinking cursor in the pet's.
    let last;
    await waitFor(async () => (last = (await bubbles(panel)).join('|')) === 'user:hello lumi|pet:▋', { timeout: 3000 }).catch(async (e) => {
      await x11.screenshot(join(ARTIFACTS, 'chat-not-sent.png'));
      throw new Error(`the message and the cursor: the panel shows "${last}"`, { cause: e });
    });
    assert.equal(await panel.eval(() => document.querySelector('.chat textarea').disabled), true);
    await x11.screenshot(join(ARTIFACTS, 'chat-sending.png'));
    // The cursor blinks hard: shown for the first half of each second, hidden for the second.
    const blink = await panel.eval(() => {
      const cursor = document.querySelector('.chat .cursor');
      const [animation] = cursor.getAnimations();
      return [0, 250, 499, 501, 750, 999, 1250, 1750].map((t) => {
        animation.currentTime = t;
        return getComputedStyle(cursor).visibility;
      });
    });
    assert.deepEqual(blink, ['visible', 'visible', 'visible', 'hidden', 'hidden', 'hidden', 'visible', 'hidden']);

    await waitFor(async () => (await bubbles(panel))[1] === `pet:${REPLY}`, { what: 'the reply in the panel', timeout: 30000 });
    assert.equal(await panel.eval(() => document.querySelector('.chat textarea').value), '');
    assert.equal(await panel.eval(() => document.activeElement === document.querySelector('.chat textarea')), true);
    await x11.screenshot(join(ARTIFACTS, 'chat-replied.png'));

    // The desktop pet: thinking while the reply was written, then talking with its first words.
    const words = (await serviceState()).message;
    assert.ok(words && REPLY.startsWith(words.replace(/…$/, '')), `the pet's message "${words}" is the reply's first words`);
    await waitFor(async () => (await petShows(pet)).activity === 'talk', { what: 'the pet talking', timeout: 8000 });
    await x11.screenshot(join(ARTIFACTS, 'chat-talking.png'));
    await waitFor(async () => (await petShows(pet)).activity === 'idle', { what: 'the pet idle again', timeout: 15000 });
    const seen = await watch.stop();
    const order = seen.map((s) => s.activity).filter((a) => a).filter((a, i, all) => a !== all[i - 1]);
    const think = order.indexOf('think');
    const talk = order.indexOf('talk', think);
    assert.ok(think >= 0 && talk > think && order.indexOf('idle', talk) > talk, `think, then talk, then idle: ${order.join(' ')}`);
    assert.equal(seen.find((s) => s.activity === 'talk').bubble, words, "the bubble holds the reply's first words while the pet talks");
  });

  test('a message sent in the panel: the pet on the desktop talks within a second of the reply', async () => {
    const panel = await showPanel(app, '.chat textarea');
    const pet = await app.page('pet');
    await waitFor(async () => (await petShows(pet)).activity === 'idle', { what: 'the pet idle', timeout: 15000 });
    // Both moments on the one clock the application's pages share: the panel's reply painted,
    // the desktop pet's first frame drawn talking.
    const replies = await panel.eval(() => document.querySelectorAll('.chat .row.pet').length);
    await panel.eval((n) => {
      window.__replyAt = null;
      const obs = new MutationObserver(() => {
        const rows = document.querySelectorAll('.chat .row.pet .bubble');
        const text = rows.length > n ? rows[n].textContent : '';
        if (text === '' || text === '▋') return;
        obs.disconnect();
        requestAnimationFrame(() => (window.__replyAt = performance.timeOrigin + performance.now()));
      });
      obs.observe(document.querySelector('.chat .messages'), { childList: true, subtree: true, characterData: true });
    }, replies);
    await pet.eval(() => {
      window.__talkAt = null;
      const drawn = document.querySelector('[data-view="pet"] [data-activity]');
      const obs = new MutationObserver(() => {
        if (drawn.dataset.activity !== 'talk') return;
        obs.disconnect();
        requestAnimationFrame(() => (window.__talkAt = performance.timeOrigin + performance.now()));
      });
      obs.observe(drawn, { attributes: true, attributeFilter: ['data-activity'] });
    });

    await clickOn(app, 'panel', '.chat textarea');
    await typeText('are you still there');
    await pressKey('Return');
    const replyAt = await waitFor(() => panel.eval(() => window.__replyAt), { what: 'the reply in the panel', timeout: 30000 });
    const g = await app.geometry('pet');
    const crop = (name) => run('convert', [join(ARTIFACTS, `${name}-screen.png`), '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', join(ARTIFACTS, `${name}.png`)]);
    const talkAt = await waitFor(() => pet.eval(() => window.__talkAt), { what: 'the pet talking', timeout: 6000, interval: 20 }).catch(async (e) => {
      await x11.screenshot(join(ARTIFACTS, 'chat-pet-silent-screen.png'));
      await crop('chat-pet-silent');
      throw e;
    });
    await x11.screenshot(join(ARTIFACTS, 'chat-pet-talks-screen.png'));
    await crop('chat-pet-talks');
    const shows = await petShows(pet);
    assert.equal(shows.activity, 'talk');
    assert.ok(shows.bubble && REPLY.startsWith(shows.bubble.replace(/…$/, '')), `the pet's bubble "${shows.bubble}" holds the reply's first words`);
    assert.ok(talkAt - replyAt <= 1000, `the pet talked ${Math.round(talkAt - replyAt)} ms after the reply was painted in the panel`);
  });

  test('the poke button changes the pet on the desktop; the panel stays as it was', async () => {
    const panel = await showPanel(app, '.chat .poke');
    const pet = await app.page('pet');
    const before = await serviceState();
    const shown = await bubbles(panel);
    await clickOn(app, 'panel', '.chat .poke');
    const poked = await waitFor(async () => {
      const s = await serviceState();
      return s.message && s.message !== before.message ? s : null;
    }, { what: 'the poke to reach the service', timeout: 5000 });
    assert.deepEqual(await bubbles(panel), shown);
    await waitFor(async () => (await petShows(pet)).bubble === poked.message, { what: `the pet showing "${poked.message}"`, timeout: 8000 });
    await x11.screenshot(join(ARTIFACTS, 'chat-poked.png'));
  });
});
