// What the pet window shows on the real screen: exactly the page's canvas composited over what
// lies beneath, after the pet has floated a while, at scale 1 and 2, at each of the pet's three
// sizes, and (standard size) with and without the pointer over it. Judged over a patterned backdrop: on a flat colour a pile-up of translucent
// frames can hide.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, IDENTIFIER, freshDataHome, launchApp } from './lib/app.mjs';
import { run, sleep } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const FLOAT_MS = 20000;
// The other sizes float for a shorter while: a pile-up shows within seconds.
const SIZE_FLOAT_MS = 8000;
// Agreement of the window's pixels with the canvas composited over the backdrop, in 8-bit
// channel units: the mean over every channel of the window, and the share of pixels whose worst
// channel is further off than OUTLIER. A right picture is within one unit everywhere (rounding
// of the alpha blend); frames piled up over each other are off by 17 on average.
const MEAN_TOLERANCE = 1;
const OUTLIER = 8;
const OUTLIER_SHARE = 0.002;

async function patternedBackdrop(dir) {
  const file = join(dir, 'backdrop-pattern.png');
  // A colour gradient under a grey checkerboard: edges and hues everywhere under the pet.
  await run('convert', [
    '-size', '1280x800', '-define', 'gradient:angle=60', 'gradient:#f0603a-#2d4fd8',
    '(', '-size', '1280x800', 'tile:pattern:checkerboard', ')',
    '-compose', 'overlay', '-composite', file,
  ]);
  return x11.backdrop(file, { x: 0, y: 0, width: 1280, height: 800, image: true });
}

/**
 * Stops the animation after the frame on screen (frames and calm timers are held, not run),
 * reads the canvas's own pixels (RGBA, unpremultiplied) and where it sits in the window.
 */
function freezeAndReadCanvas() {
  const held = [];
  const raf = window.requestAnimationFrame;
  const timeout = window.setTimeout;
  window.requestAnimationFrame = (cb) => (held.push(() => raf(cb)), 0);
  window.setTimeout = (cb, ms, ...rest) => (held.push(() => timeout(cb, ms, ...rest)), 0);
  window.__releaseFrames = () => {
    window.requestAnimationFrame = raf;
    window.setTimeout = timeout;
    for (const go of held.splice(0)) go();
  };
  // The longest calm interval is well under half a second: after that no frame is pending.
  return new Promise((resolve) =>
    timeout(() => {
      const canvas = document.querySelector('canvas');
      const box = canvas.getBoundingClientRect();
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let bin = '';
      for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
      resolve({
        left: box.left,
        top: box.top,
        ratio: window.devicePixelRatio,
        width: canvas.width,
        height: canvas.height,
        rgba: btoa(bin),
      });
    }, 600),
  );
}

/** Composites the canvas over the backdrop and compares it with the window, pixel by pixel. */
function compare(canvas, backdrop, shown, width, height) {
  const rgba = Buffer.from(canvas.rgba, 'base64');
  const ox = Math.round(canvas.left * canvas.ratio);
  const oy = Math.round(canvas.top * canvas.ratio);
  let sum = 0;
  let outliers = 0;
  let worst = 0;
  let vsBackdrop = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const under = backdrop.at(x, y);
      const cx = x - ox;
      const cy = y - oy;
      let want = under;
      if (cx >= 0 && cy >= 0 && cx < canvas.width && cy < canvas.height) {
        const i = (cy * canvas.width + cx) * 4;
        const a = rgba[i + 3] / 255;
        want = [0, 1, 2].map((c) => rgba[i + c] * a + under[c] * (1 - a));
      }
      const got = shown.at(x, y);
      let px = 0;
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(got[c] - want[c]);
        sum += d;
        px = Math.max(px, d);
        vsBackdrop += Math.abs(got[c] - under[c]);
      }
      worst = Math.max(worst, px);
      if (px > OUTLIER) outliers++;
    }
  }
  const n = width * height;
  return { mean: sum / (n * 3), outlierShare: outliers / n, worst, meanVsBackdrop: vsBackdrop / (n * 3) };
}

/** A data home whose pet is kept at `size` ("small", "standard", "large"), as the pet menu leaves it. */
function dataHomeAtSize(size) {
  const home = freshDataHome('picture');
  mkdirSync(join(home, IDENTIFIER), { recursive: true });
  writeFileSync(join(home, IDENTIFIER, 'pet-settings.json'), JSON.stringify({ size, quiet: false }));
  return home;
}

const CASES = [];
for (const scale of [1, 2]) {
  for (const pointer of [false, true]) CASES.push({ scale, pointer, size: 'standard' });
  for (const size of ['small', 'large']) CASES.push({ scale, pointer: false, size });
}

for (const { scale, pointer, size } of CASES) {
  {
    const name = `scale-${scale}${size === 'standard' ? '' : `-${size}`}${pointer ? '-pointer' : ''}`;
    test(`the pet window shows its canvas over the desktop (${name.replace(/-/g, ' ')})`, async () => {
      const backdrop = await patternedBackdrop(ARTIFACTS);
      await sleep(500);
      // What lies beneath the pet: the desktop before the application starts.
      const under = join(ARTIFACTS, `picture-${name}-under.png`);
      await x11.screenshot(under);
      const app = await launchApp({ scale, dataHome: dataHomeAtSize(size) });
      try {
        const pet = await app.page('pet');
        await pet.eval(() => new Promise((r) => requestAnimationFrame(() => r())));
        const g = await app.geometry('pet');
        const factor = { small: 0.75, standard: 1, large: 1.5 }[size];
        assert.deepEqual([g.width, g.height], [160 * factor * scale, 200 * factor * scale], 'the window at its size');
        await sleep(size === 'standard' ? FLOAT_MS : SIZE_FLOAT_MS);
        if (pointer) {
          // The pointer drifts over the pet for a few seconds: every display frame is drawn.
          const cx = g.x + g.width / 2;
          const cy = g.y + g.height / 2;
          for (let i = 0; i < 60; i++) {
            await x11.moveMouse(Math.round(cx + 50 * Math.sin(i / 5) * (scale)), Math.round(cy + 40 * Math.cos(i / 7) * scale));
            await sleep(50);
          }
        }
        const canvas = await pet.eval(freezeAndReadCanvas);
        const shot = join(ARTIFACTS, `picture-${name}.png`);
        await x11.screenshot(shot);
        await pet.eval(() => window.__releaseFrames());

        const shown = await x11.region(shot, g.x, g.y, g.width, g.height);
        const beneath = await x11.region(under, g.x, g.y, g.width, g.height);
        assert.equal(canvas.ratio, scale);
        const r = compare(canvas, beneath, shown, g.width, g.height);
        console.log(`picture ${name}: ${JSON.stringify(r)} window ${JSON.stringify(g)} canvas ${JSON.stringify({ left: canvas.left, top: canvas.top, width: canvas.width, height: canvas.height })}`);
        assert.ok(r.meanVsBackdrop > 1, `the pet is drawn at all: ${JSON.stringify(r)}`);
        assert.ok(
          r.mean <= MEAN_TOLERANCE && r.outlierShare <= OUTLIER_SHARE,
          `window differs from the canvas over the backdrop: ${JSON.stringify(r)} (see ${shot})`,
        );
      } finally {
        await app.close();
        backdrop.close();
      }
    });
  }
}
