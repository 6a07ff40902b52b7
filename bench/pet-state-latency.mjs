// How long a poke takes to show on the desktop pet, on the real application under a virtual
// display with the reference pet service (prints figures, asserts nothing).
//
// The poke is made on a session of its own, as the panel does: the service announces the new
// state inside that session's answer, so it reaches the panel at once and the pet window at its
// next 5000 ms refresh. What the user sees is therefore measured end to end:
//   poke sent -> the pet page's next drawn frame showing the poked state
// (page marks "tidewisp-state-shown" and "tidewisp-state-painted", set by pages/pet/PetPage.svelte,
// read as wall-clock times; the pet's messages differ from one poke to the next, so each poke is
// recognised by its message). Also printed: the page's own share, from the state's arrival in
// the page to the drawn frame; and pokes made with the panel's poke button (a real click),
// which the panel passes on to the pet window at once:
//   click on the poke button -> the pet page's next drawn frame showing the poked state
// beside the service's own answer time for a poke (its floor).
// Usage: bench/pet-state-latency [pokes=100]  (runs inside tests/e2e/lib/with-desktop)
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/proc.mjs';
import { serviceClient, signedInWithPet, startService } from '../tests/e2e/lib/service.mjs';
import { clickOn, showPanel, storeBinding } from '../tests/e2e/lib/chat.mjs';

const POKES = Number(process.argv[2] ?? 100);
const PANEL_POKES = Number(process.env.PANEL_POKES ?? Math.min(POKES, 30));

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const line = (name, xs) =>
  console.log(`${name.padEnd(46)} median ${quantile(xs, 0.5).toFixed(1)} ms  p99 ${quantile(xs, 0.99).toFixed(1)} ms  ` +
    `min ${Math.min(...xs).toFixed(1)}  max ${Math.max(...xs).toFixed(1)}  (n=${xs.length})`);

const service = await startService();
const app = await launchApp({ serviceUrl: service.url });
try {
  const { token, pet: adopted } = await signedInWithPet(service.url, { petId: 'lumi' });
  await storeBinding(app, { token, active_pet_id: adopted.id, active_pet: adopted });
  const pet = await app.page('pet');
  await waitFor(() => pet.eval(() => document.querySelector('.pet')?.dataset.accent === '#92ecff' &&
    performance.getEntriesByName('tidewisp-state-shown').length > 0), { what: 'the bound pet shown' });

  const client = await serviceClient(service.url);
  const total = [];
  const inPage = [];
  const answered = [];
  try {
    for (let i = 0; i < POKES; i++) {
      // Pokes land anywhere in the refresh period, as a user's would (the last one was seen
      // just after a refresh: without this wait every poke would come early in the period).
      await sleep(Math.random() * 5000);
      const sent = Date.now();
      const message = await client.tool('pet_interact', { token, pet_id: adopted.id, type: 'poke' });
      answered.push(Date.now() - sent);
      const seen = await waitFor(() => pet.eval((want) => {
        const painted = performance.getEntriesByName('tidewisp-state-painted')[0];
        const shown = performance.getEntriesByName('tidewisp-state-shown')[0];
        if (document.querySelector('.bubble')?.textContent !== want || !painted || !shown) return null;
        if (painted.startTime < shown.startTime) return null; // not drawn yet
        return { shown: performance.timeOrigin + shown.startTime, painted: performance.timeOrigin + painted.startTime };
      }, message), { what: `poke ${i + 1} shown`, interval: 40, timeout: 15000 });
      total.push(seen.painted - sent);
      inPage.push(seen.painted - seen.shown);
    }
  } finally {
    await client.close();
  }
  // Pokes with the panel's button.
  const fromPanel = [];
  if (PANEL_POKES > 0) {
    const panel = await showPanel(app, '.chat .poke');
    for (let i = 0; i < PANEL_POKES; i++) {
      await sleep(500 + Math.random() * 1000);
      const before = await pet.eval(() => document.querySelector('.bubble')?.textContent ?? '');
      await panel.eval(() => {
        window.__pokedAt = null;
        document.querySelector('.chat .poke').addEventListener('click', (e) => (window.__pokedAt = performance.timeOrigin + e.timeStamp), { once: true, capture: true });
      });
      await clickOn(app, 'panel', '.chat .poke');
      const clicked = await waitFor(() => panel.eval(() => window.__pokedAt), { what: 'the click on the poke button', interval: 20 });
      const painted = await waitFor(() => pet.eval((old, at) => {
        const mark = performance.getEntriesByName('tidewisp-state-painted')[0];
        const text = document.querySelector('.bubble')?.textContent ?? '';
        if (!mark || text === old || performance.timeOrigin + mark.startTime < at) return null;
        return performance.timeOrigin + mark.startTime;
      }, before, clicked), { what: `panel poke ${i + 1} shown`, interval: 20, timeout: 15000 });
      fromPanel.push(painted - clicked);
    }
  }
  console.log(`pet state latency, ${POKES} pokes (refresh period 5000 ms)`);
  line('poke sent -> pet frame drawn showing it', total);
  line('state in the page -> frame drawn showing it', inPage);
  line('poke answered by the service (floor)', answered);
  if (fromPanel.length) line('poke clicked in the panel -> pet frame drawn', fromPanel);
} finally {
  await app.close();
  await service.close();
}
