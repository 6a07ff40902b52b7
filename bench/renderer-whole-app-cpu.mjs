// Whole-application CPU while the pet floats untouched: the real executable on a virtual display
// with a compositor (run through bench/renderer-whole-app-cpu), literal vs cached renderer, and
// with the pet window hidden from the tray menu. Prints figures, asserts nothing.
//   SECONDS (default 60) sets the measured span, SCALE (default 1) GDK_SCALE.
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { processTree, sleep } from '../tests/e2e/lib/proc.mjs';
import { trayClick } from '../tests/e2e/lib/tray.mjs';
import { processCpuSeconds } from './cpu-time.mjs';

const SECONDS = Number(process.env.SECONDS_MEASURED ?? 60);
const SCALE = Number(process.env.SCALE ?? 1);
const WARM_UP_MS = 8000;
const TRAY_ID = process.env.TRAY_ID ?? 'tidewisp-pet';

const treeCpu = (pid) => processTree(pid).reduce((sum, p) => sum + processCpuSeconds(p.pid), 0);

/** CPU share of one core over the measured span, and the pet page's frames per second. */
async function measure(app, pet) {
  await sleep(WARM_UP_MS);
  const countFrames = () => pet.eval(() => {
    const w = window;
    if (!w.__frames) {
      w.__frames = { n: 0 };
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (x, y, width, height) {
        if (width === 150 && height === 184) w.__frames.n++;
        return clear.call(this, x, y, width, height);
      };
    }
    return w.__frames.n;
  });
  const frames0 = await countFrames();
  const cpu0 = treeCpu(app.pid);
  await sleep(SECONDS * 1000);
  const cpu = treeCpu(app.pid) - cpu0;
  const frames = (await countFrames()) - frames0;
  return { percent: (100 * cpu) / SECONDS, fps: frames / SECONDS };
}

console.log(`whole application, pet floating untouched, ${SECONDS} s after ${WARM_UP_MS / 1000} s warm-up, GDK_SCALE=${SCALE}`);
console.log('renderer   state    app_%core  frames/s');
for (const renderer of ['literal', 'cached']) {
  const app = await launchApp({ scale: SCALE });
  try {
    const pet = await app.page('pet');
    if (renderer === 'literal') {
      await pet.eval(() => {
        location.hash = '#literal-jellyfish';
        location.reload();
      }).catch(() => {});
      await sleep(3000);
    }
    const shown = await measure(app, await app.page('pet'));
    console.log(`${renderer.padEnd(9)}  shown   ${shown.percent.toFixed(1).padStart(10)}  ${shown.fps.toFixed(1).padStart(8)}`);
    if (renderer === 'cached') {
      await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
      await sleep(WARM_UP_MS);
      const cpu0 = treeCpu(app.pid);
      await sleep(SECONDS * 1000);
      const hidden = (100 * (treeCpu(app.pid) - cpu0)) / SECONDS;
      console.log(`${renderer.padEnd(9)}  hidden  ${hidden.toFixed(1).padStart(10)}         -`);
    }
  } finally {
    await app.close();
  }
}
