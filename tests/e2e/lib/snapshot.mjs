// Starts the application on the current (virtual) display, waits for the pet window to be
// painted, writes a screenshot and prints where. Used by scripts/run on machines without a display.
// Usage: node snapshot.mjs <out.png>
import { resolve } from 'node:path';
import { startPlain } from './app.mjs';
import { sleep, waitFor } from './proc.mjs';
import * as x11 from './x11.mjs';

const out = resolve(process.argv[2] ?? 'artifacts/run.png');
const app = await startPlain({ dataHome: process.env.XDG_DATA_HOME });
try {
  const wid = await x11.findWindow(app.pid, 'pet', { timeout: 30000 });
  await waitFor(async () => (await x11.geometry(wid)).viewable, { what: 'the pet window on screen' });
  await sleep(3000); // let the page load, place the pet and draw a few frames
  await x11.screenshot(out);
  const g = await x11.geometry(wid);
  console.log(`scripts/run: no display, so the application ran on a virtual one.`);
  console.log(`scripts/run: pet window at ${g.x},${g.y} (${g.width}x${g.height}); screenshot: ${out}`);
} catch (err) {
  console.error(`scripts/run: ${err.message}\n${app.stderr()}`);
  process.exitCode = 1;
} finally {
  await app.close();
}
