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
// the page to the drawn frame.
// Usage: bench/pet-state-latency [pokes=100]  (runs inside tests/e2e/lib/with-desktop)
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/proc.mjs';
import { serviceClient, signedInWithPet, startService } from '../tests/e2e/lib/service.mjs';

const POKES = Number(process.argv[2] ?? 100);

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
  const pet = await app.page('pet');
  await pet.eval(async (t, p) => {
    const bridge = window.webkit.messageHandlers.tidewisp;
    localStorage.setItem('tidewisp_binding', JSON.stringify({ active_pet_id: p.id, active_pet: p }));
    await bridge.postMessage({ kind: 'facility', name: 'credentials.set', args: { name: 'tidewisp_token', secret: t } });
    await bridge.postMessage({ kind: 'event', name: 'emit', args: { event: 'binding-updated', payload: {} } });
  }, token, adopted);
  await waitFor(() => pet.eval(() => document.querySelector('.pet')?.dataset.accent === '#92ecff' &&
    performance.getEntriesByName('tidewisp-state-shown').length > 0), { what: 'the bound pet shown' });

  const client = await serviceClient(service.url);
  const total = [];
  const inPage = [];
  try {
    for (let i = 0; i < POKES; i++) {
      // Pokes land anywhere in the refresh period, as a user's would (the last one was seen
      // just after a refresh: without this wait every poke would come early in the period).
      await sleep(Math.random() * 5000);
      const sent = Date.now();
      const message = await client.tool('pet_interact', { token, pet_id: adopted.id, type: 'poke' });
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
  console.log(`pet state latency, ${POKES} pokes (refresh period 5000 ms)`);
  line('poke sent -> pet frame drawn showing it', total);
  line('state in the page -> frame drawn showing it', inPage);
} finally {
  await app.close();
  await service.close();
}
