// The pet's click sound as a sound server hears it: the time from the button's release to the
// sound reaching the server's null sink, for the first click and later ones, and which playback
// streams of the program stay open (and running) between clicks. Run through bench/click-sound.
//   CLICKS (default 6) clicks, GAP_SECONDS (default 4) apart; BINS ("name=path,...") compares
//   executables (e.g. before and after a change). Prints figures, asserts nothing.
import { startPlain } from '../tests/e2e/lib/app.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/proc.mjs';
import { clickAt, startSoundServer } from '../tests/e2e/lib/sound.mjs';
import * as x11 from '../tests/e2e/lib/x11.mjs';

const CLICKS = Number(process.env.CLICKS ?? 6);
const GAP_MS = Number(process.env.GAP_SECONDS ?? 4) * 1000;
const BINS = (process.env.BINS ?? `ours=${process.env.TIDEWISP_BIN}`).split(',').map((pair) => pair.split('='));

const server = await startSoundServer();
try {
  for (const [name, bin] of BINS) {
    process.env.TIDEWISP_BIN = bin;
    const app = await startPlain({ env: { TIDEWISP_BIN: bin }, bin });
    const recording = server.record();
    try {
      await recording.ready();
      const wid = await x11.findWindow(app.pid, 'pet');
      await sleep(6000);
      const g = await x11.geometry(wid);
      const latencies = [];
      const between = [];
      for (let i = 0; i < CLICKS; i++) {
        // Each click opens or closes the panel; the pet stays where it is.
        const released = await clickAt(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
        await sleep(GAP_MS);
        const onset = recording.onsetAfter(released - 30, released + GAP_MS);
        latencies.push(onset === null ? null : Math.round(onset - released));
        const ours = (await server.streams()).filter((s) => s.application === 'tidewisp-pet' || s.binary.includes('WebKit'));
        between.push(`${ours.length} open, ${ours.filter((s) => !s.corked).length} running`);
      }
      console.log(`${name}: release to sound, ms, click by click: ${latencies.join(', ')}`);
      console.log(`${name}: our playback streams ${GAP_MS / 1000} s after each click: ${between.join('; ')}`);
    } finally {
      await recording.stop();
      await app.close();
    }
  }
} finally {
  server.close();
}
