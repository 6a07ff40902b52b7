#!/usr/bin/env node
// How long a chat takes to show, on the real application under a virtual display with the
// reference pet service answering offline (its built-in responder, no language model):
//   - Enter in the panel's text area until the reply's first text is painted in the panel;
//   - Enter until the pet on the desktop shows its "talk" frame.
// Both ends are taken in the pages (the key event's own time stamp; the first animation frame
// after the change), on the one clock the two pages of the application share. The pet reads its
// state every 5 s, so the second figure is bound by that refresh.
// Usage: BUILD_DIR=build tests/e2e/lib/with-desktop node bench/chat.mjs [rounds=20]
import { resolve } from 'node:path';

process.env.TIDEWISP_BIN ??= resolve(process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { launchApp } = await import('../tests/e2e/lib/app.mjs');
const { signedInWithPet, startService } = await import('../tests/e2e/lib/service.mjs');
const { clickOn, petShows, pressKey, showPanel, storeBinding, typeText } = await import('../tests/e2e/lib/chat.mjs');
const { waitFor } = await import('../tests/e2e/lib/proc.mjs');

const rounds = Number(process.argv[2] ?? 20);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const fmt = (name, xs) =>
  console.log(`${name.padEnd(46)} median ${median(xs).toFixed(1)} ms  min ${sorted(xs)[0].toFixed(1)} ms  max ${sorted(xs).at(-1).toFixed(1)} ms  (n=${xs.length})`);

const service = await startService({ args: ['--llm', 'none'] });
const app = await launchApp({ serviceUrl: service.url });
try {
  const bound = await signedInWithPet(service.url);
  await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
  const panel = await showPanel(app, '.chat textarea');
  const pet = await app.page('pet');
  await clickOn(app, 'panel', '.chat textarea');

  const toReply = [];
  const toTalk = [];
  for (let i = 0; i < rounds; i++) {
    // Each round starts with the pet floating again, so rounds do not overlap.
    await waitFor(async () => (await petShows(pet)).activity === 'idle', { what: 'the pet idle', timeout: 20000, interval: 50 });
    const replies = await panel.eval(() => document.querySelectorAll('.chat .row.pet').length);
    await panel.eval((n) => {
      window.__bench = {};
      const area = document.querySelector('.chat textarea');
      const onKey = (e) => {
        if (e.key !== 'Enter') return;
        window.__bench.enter = performance.timeOrigin + e.timeStamp;
        area.removeEventListener('keydown', onKey, true);
      };
      area.addEventListener('keydown', onKey, true);
      const list = document.querySelector('.chat .messages');
      const seen = () => {
        const rows = document.querySelectorAll('.chat .row.pet .bubble');
        const text = rows.length > n ? rows[n].textContent : '';
        return text !== '' && text !== '▋';
      };
      const obs = new MutationObserver(() => {
        if (!seen()) return;
        obs.disconnect();
        requestAnimationFrame(() => (window.__bench.painted = performance.timeOrigin + performance.now()));
      });
      obs.observe(list, { childList: true, subtree: true, characterData: true });
    }, replies);
    await pet.eval(() => {
      window.__bench = {};
      const view = document.querySelector('[data-view="pet"]');
      const obs = new MutationObserver(() => {
        if (view.querySelector('[data-activity]')?.dataset.activity !== 'talk') return;
        obs.disconnect();
        requestAnimationFrame(() => (window.__bench.talk = performance.timeOrigin + performance.now()));
      });
      obs.observe(view, { attributes: true, attributeFilter: ['data-activity'], subtree: true, childList: true });
    });
    await typeText(`hello ${i}`);
    await pressKey('Return');
    const { enter, painted } = await waitFor(async () => {
      const b = await panel.eval(() => window.__bench);
      return b.enter && b.painted ? b : null;
    }, { what: 'the reply painted', timeout: 30000, interval: 20 });
    const { talk } = await waitFor(async () => {
      const b = await pet.eval(() => window.__bench);
      return b.talk ? b : null;
    }, { what: 'the pet talking', timeout: 20000, interval: 20 });
    toReply.push(painted - enter);
    toTalk.push(talk - enter);
  }
  fmt('Enter -> first reply text painted in the panel', toReply);
  fmt('Enter -> pet shows "talk" on the desktop', toTalk);
} finally {
  await app.close();
  await service.close();
}
