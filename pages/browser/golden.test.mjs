// The sprite renderer against golden frames of the literal one, and a contact sheet of every
// activity and mood for looking at (artifacts/jellyfish-contact-sheet.png).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { artifactsDir } from './chromium.mjs';
import { GOLDEN_CASES, frameOf } from './golden-cases.mjs';
import { openHarness } from './harness.mjs';

/**
 * How far the cached picture may stray from the literal one, in 0..255 units of premultiplied
 * RGBA: the mean over all channels of all pixels, the worst single channel, and the share of
 * pixels with any channel off by more than 8.
 */
export const TOLERANCE = { mean: 1, max: 20, over8Share: 0.01 };

let harness;
before(async () => {
  harness = await openHarness({ viewport: { width: 900, height: 1300 } });
});
after(async () => {
  await harness?.close();
});

describe('golden frames', () => {
  for (const c of GOLDEN_CASES) {
    it(`${c.name}: the literal renderer still draws its golden, the cached one stays within tolerance`, async () => {
      const golden = harness.goldenUrl(c.name);
      const literal = await harness.page.evaluate(
        ([f, u]) => window.harness.compare(f, u),
        [frameOf(c, 'literal'), golden],
      );
      assert.ok(
        literal.max <= 2,
        `literal drifted from its golden (recapture only on purpose): ${JSON.stringify(literal)}`,
      );
      // The sprite renderer draws a few earlier frames first, as in a page, so its layers hold leftovers.
      const cached = await harness.page.evaluate(
        ([f, u]) => window.harness.compare(f, u, [f.t - 0.4, f.t - 0.2]),
        [frameOf(c, 'cached'), golden],
      );
      const share = cached.over8 / (cached.width * cached.height);
      const figures = `mean ${cached.mean.toFixed(3)}, max ${cached.max.toFixed(1)}, over 8: ${(share * 100).toFixed(2)} %`;
      assert.ok(cached.mean < TOLERANCE.mean, figures);
      assert.ok(cached.max <= TOLERANCE.max, figures);
      assert.ok(share <= TOLERANCE.over8Share, figures);
    });
  }
});

describe('contact sheet', () => {
  it('shows every activity and mood and two accents as a translucent jellyfish', async () => {
    const cells = [];
    const activities = ['idle', 'walk', 'think', 'talk'];
    const moods = ['neutral', 'happy', 'grumpy', 'sleepy', 'excited'];
    activities.forEach((activity, a) =>
      moods.forEach((mood, m) => {
        cells.push({
          title: `${activity} / ${mood}`,
          frame: {
            renderer: 'cached',
            t: 2 + a * 1.7 + m * 0.9,
            activity,
            mood,
            accentColor: '#92ecff',
            ambientParticles: true,
            tilt: 0,
            swayBoost: 0,
          },
        });
      }),
    );
    for (const [accentColor, title] of [
      ['#ff8a65', 'talk / happy #ff8a65'],
      ['#b388ff', 'idle / sleepy #b388ff'],
    ]) {
      const [activity, mood] = title.split(' ')[0] === 'talk' ? ['talk', 'happy'] : ['idle', 'sleepy'];
      cells.push({
        title,
        frame: {
          renderer: 'cached',
          t: 5.5,
          activity,
          mood,
          accentColor,
          ambientParticles: true,
          tilt: 0.12,
          swayBoost: 0.5,
        },
      });
    }
    const sheet = await harness.page.evaluate(([c]) => window.harness.contactSheet(c, 5), [cells]);
    mkdirSync(artifactsDir, { recursive: true });
    const path = join(artifactsDir, 'jellyfish-contact-sheet.png');
    await harness.page.locator('#sheet').screenshot({ path });
    console.log(`contact sheet: ${path}`);
    sheet.cells.forEach((cell, n) => {
      // A body of tens of thousands of device pixels that is see-through on the whole.
      assert.ok(cell.drawn > 20000, `${cells[n].title}: ${JSON.stringify(cell)}`);
      assert.ok(cell.meanAlpha < 0.6, `${cells[n].title}: ${JSON.stringify(cell)}`);
      assert.ok(cell.solid < cell.drawn * 0.05, `${cells[n].title}: ${JSON.stringify(cell)}`);
    });
  });
});
