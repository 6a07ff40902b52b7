// Captures the golden frames from the literal renderer into golden/. Run on purpose only, when
// the picture itself is meant to change: node pages/browser/capture-goldens.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { GOLDEN_CASES, frameOf } from './golden-cases.mjs';
import { goldenDir, openHarness } from './harness.mjs';

const harness = await openHarness();
try {
  mkdirSync(goldenDir, { recursive: true });
  for (const c of GOLDEN_CASES) {
    const url = await harness.page.evaluate((f) => window.harness.png(f), frameOf(c, 'literal'));
    writeFileSync(join(goldenDir, `${c.name}.png`), Buffer.from(url.split(',')[1], 'base64'));
    console.log('captured', c.name);
  }
} finally {
  await harness.close();
}
