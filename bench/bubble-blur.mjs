// What a 10 px background blur behind the speech bubble changes on the real screen: the pet
// bound and poked (its bubble shown over a plain desktop), then the bubble's area on the screen
// taken in pairs of screenshots, with the blur both times, 150 ms apart (the pet's own motion
// in that time), and with the blur, then without it (the bubble's style set in the page).
// Prints the mean and the largest per-channel difference inside the bubble for both kinds of
// pairs. Run: tests/e2e/lib/with-desktop node bench/bubble-blur.mjs [pairs=10]
import { join } from 'node:path';
import { ARTIFACTS, launchApp } from '../tests/e2e/lib/app.mjs';
import { storeBinding } from '../tests/e2e/lib/chat.mjs';
import * as x11 from '../tests/e2e/lib/x11.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/proc.mjs';
import { serviceClient, signedInWithPet, startService } from '../tests/e2e/lib/service.mjs';

const PAIRS = Number(process.argv[2] ?? 10);
const service = await startService({ args: ['--llm', 'none'] });
const { token, pet: adopted } = await signedInWithPet(service.url, { petId: 'yue' });
const app = await launchApp({ serviceUrl: service.url });
const under = await x11.backdrop('#5a7080', { x: 0, y: 0, width: 1280, height: 800 });
try {
  await storeBinding(app, { token, active_pet_id: adopted.id, active_pet: adopted });
  const pet = await app.page('pet');
  const client = await serviceClient(service.url);
  await waitFor(() => pet.eval(() => document.querySelector('.pet')?.dataset.accent === '#c7a6ff'), { what: 'the bound pet' });
  await client.tool('pet_interact', { token, pet_id: adopted.id, type: 'poke' });
  await client.close();
  const rect = await waitFor(() => pet.eval(() => {
    const b = document.querySelector('.bubble');
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { x: Math.ceil(r.left) + 2, y: Math.ceil(r.top) + 2, width: Math.floor(r.width) - 4, height: Math.floor(r.height) + 5 };
  }), { what: 'the bubble' });
  await sleep(1500);
  const g = await app.geometry('pet');
  const setBlur = (on) => pet.eval((on) => {
    const b = document.querySelector('.bubble');
    b.style.backdropFilter = on ? 'blur(10px)' : 'none';
    b.style.webkitBackdropFilter = on ? 'blur(10px)' : 'none';
    const style = getComputedStyle(b);
    const shown = style.backdropFilter ?? style.webkitBackdropFilter;
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(shown))));
  }, on);
  const shot = async (name) => {
    const file = await x11.screenshot(join(ARTIFACTS, name));
    return x11.region(file, g.x + rect.x, g.y + rect.y, rect.width, rect.height);
  };
  const diff = (a, b) => {
    let sum = 0;
    let max = 0;
    for (let i = 0; i < a.data.length; i++) {
      const d = Math.abs(a.data[i] - b.data[i]);
      sum += d;
      if (d > max) max = d;
    }
    return { mean: sum / a.data.length, max };
  };
  const same = [];
  const without = [];
  for (let k = 0; k < PAIRS; k++) {
    const filter = await setBlur(true);
    if (filter !== 'blur(10px)') throw new Error(`the bubble's backdrop filter reads "${filter}"`);
    const a = await shot('bubble-blur-on.png');
    await sleep(150);
    const b = await shot('bubble-blur-on-again.png');
    same.push(diff(a, b));
    const c = await shot('bubble-blur-on.png');
    await setBlur(false);
    const d = await shot('bubble-blur-off.png');
    without.push(diff(c, d));
  }
  const report = (name, rows) => console.log(`${name}: mean difference ${(rows.reduce((s, r) => s + r.mean, 0) / rows.length).toFixed(2)} of 255 per channel, largest ${Math.max(...rows.map((r) => r.max))}`);
  console.log(`bubble area ${rect.width}x${rect.height} px at (${rect.x}, ${rect.y}) of the pet window, ${PAIRS} pairs each`);
  report('blur, then blur again (the pet\'s motion)', same);
  report('blur, then no blur', without);
} finally {
  under.close();
  await app.close();
  await service.close();
}
