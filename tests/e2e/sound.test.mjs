// The click sound as a sound server hears it (PulseAudio's null sink): every click sounds, the
// first as well as the later ones; between clicks no playback stream of the program is left
// open and running; in quiet mode a click makes no sound at all.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlain } from './lib/app.mjs';
import { sleep, waitFor } from './lib/proc.mjs';
import { clickAt, startSoundServer } from './lib/sound.mjs';
import { trayClick } from './lib/tray.mjs';
import * as x11 from './lib/x11.mjs';

const TRAY_ID = 'tidewisp-pet';
// Release to sound, generously: measured 30 to 45 ms on these machines.
const HEARD_WITHIN_MS = 400;
const LOUD = 1000;

describe('the click sound', () => {
  let server;
  let app;
  let recording;
  let centre;

  before(async () => {
    server = await startSoundServer();
    app = await startPlain();
    recording = server.record();
    await recording.ready();
    const g = await x11.geometry(await x11.findWindow(app.pid, 'pet'));
    await sleep(5000);
    centre = { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
  });

  after(async () => {
    await recording?.stop();
    await app?.close();
    server?.close();
  });

  const ours = async () => (await server.streams()).filter((s) => s.application === 'tidewisp-pet' || s.binary.includes('WebKit'));

  test('every click is heard; between clicks the program holds no running stream', async () => {
    const heard = [];
    for (let i = 0; i < 3; i++) {
      const released = await clickAt(centre.x, centre.y);
      await sleep(2500);
      const onset = recording.onsetAfter(released - 30, released + 2000);
      assert.notEqual(onset, null, `click ${i + 1} is heard`);
      heard.push(Math.round(onset - released));
      assert.ok(onset - released < HEARD_WITHIN_MS, `click ${i + 1} sounds at once: ${heard}`);
      assert.ok(recording.peak(onset, onset + 700) > LOUD, 'a sound, not a crackle');
      // The sound is over: the output is let go.
      await waitFor(async () => (await ours()).every((s) => s.corked), { what: 'no running stream of ours', timeout: 3000 });
    }
    console.log(`release to sound, ms: ${heard.join(', ')}; streams between clicks: ${JSON.stringify(await ours())}`);
  });

  test('in quiet mode a click makes no sound', async () => {
    await trayClick(app.pid, TRAY_ID, '安静模式');
    await sleep(500);
    const released = await clickAt(centre.x, centre.y);
    await sleep(1500);
    assert.equal(recording.onsetAfter(released - 30, released + 1500), null, 'silence');
    assert.deepEqual((await ours()).filter((s) => !s.corked), []);
    await trayClick(app.pid, TRAY_ID, '安静模式');
  });
});
