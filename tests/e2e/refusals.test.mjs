// A pet service that refuses, and a probe that waits, in the real application by real input:
// the reference service refuses pet_select and pet_chat (its test switch) behind a pass-through
// that counts the calls; the pick list says why and keeps nothing, a double click picks once,
// the chat shows a refused reply as a failure, and the pet keeps moving while the port probe
// waits for a port that never answers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ARTIFACTS, launchApp } from './lib/app.mjs';
import { approve, serviceClient, signedInWithPet, startRecordingProxy, startService } from './lib/service.mjs';
import { bubbles, clickOn, pressKey, showPanel, storeBinding, typeText } from './lib/chat.mjs';
import { clickElement, clickPet, painted, petClearOfPanel, readQrFromScreen, rectOf, waitScreen } from './lib/panel.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const shot = (name) => join(ARTIFACTS, `refusals-${name}.png`);
const FRAMES = fileURLToPath(new URL('./lib/frames.py', import.meta.url));
const REFUSED = (tool) => `服务拒绝了这次操作（${tool}）`;

async function keyringToken() {
  return (await run('secret-tool', ['lookup', 'name', 'tidewisp_token']).catch(() => '')).trim();
}

/** A loopback port that never answers: a listener whose accept queue is full drops every SYN. */
async function unansweringPort() {
  const script = [
    'import socket, sys, time',
    's = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)',
    'port = s.getsockname()[1]; fillers = []',
    'for _ in range(2):',
    '    c = socket.socket(); c.setblocking(False); c.connect_ex(("127.0.0.1", port)); fillers.append(c)',
    'time.sleep(0.2); print(port, flush=True); sys.stdin.read()',
  ].join('\n');
  const proc = spawn('python3', ['-c', script], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (d) => resolve(Number(String(d).trim())));
    proc.once('exit', (code) => reject(new Error(`the listener ended: ${code}`)));
  });
  return { port, close: () => proc.stdin.end() };
}

/**
 * Starts sampling the rectangle every `interval` ms for `duration` ms; resolves once the first
 * frame is taken, with {samples}: a promise of all of them, [[epoch ms, digest], ...].
 */
async function startFrames({ x, y, width, height }, interval, duration, dir) {
  const args = [FRAMES, x, y, width, height, interval, duration, ...(dir ? [dir] : [])].map(String);
  const proc = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const ended = new Promise((resolve, reject) =>
    proc.once('exit', (code) => (code === 0 ? resolve(JSON.parse(out.slice(out.indexOf('\n') + 1))) : reject(new Error(`frames.py: ${code}`)))),
  );
  await waitFor(() => out.startsWith('ready\n'), { what: 'the frame sampler', timeout: 30000, interval: 20 });
  return { samples: ended };
}


/** The longest time the picture stood still: from the first of a run of equal frames to the next change. */
function longestStill(samples) {
  let longest = 0;
  let since = samples[0][0];
  for (let i = 1; i < samples.length; i++) {
    if (samples[i][1] !== samples[i - 1][1]) since = samples[i][0];
    longest = Math.max(longest, samples[i][0] - since);
  }
  return longest;
}

describe('refusals and probes', () => {
  let service;
  let proxy;
  let app;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // The keyring is the session's: start from one that holds no token of an earlier test.
    await run('secret-tool', ['clear', 'name', 'tidewisp_token']).catch(() => {});
    service = await startService({ env: { TIDEWISP_PET_REFUSE_TOOLS: 'pet_select,pet_chat' } });
    // pet_select answers late, so a double click lands while the first pick still runs.
    proxy = await startRecordingProxy(service.url, { delays: { pet_select: 1500 } });
    app = await launchApp({ serviceUrl: proxy.url });
  });

  after(async () => {
    await app?.close();
    await proxy?.close();
    await service?.close();
  });

  test('a refused pick: the reason on the list, nothing stored, the list usable again, a double click picks once', { timeout: 120_000 }, async () => {
    // An account with two pets, so the sign-in ends on the pick list.
    const c = await serviceClient(service.url);
    try {
      const session = crypto.randomUUID();
      const { auth_url } = await c.tool('auth_google_start', { session_id: session });
      await approve(auth_url, 'mira');
      const { adoptable_pets: adoptable, token } = await c.tool('auth_google_poll', { session_id: session });
      for (const pet of adoptable.slice(0, 2)) await c.tool('pet_adopt', { token, pet_id: pet.id, device_id: 'elsewhere' });
    } finally {
      await c.close();
    }

    const panel = await app.page('panel');
    await petClearOfPanel(app);
    await clickPet(app);
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel shown' });
    await waitScreen(panel, 'qr');
    const approval = await waitFor(() => readQrFromScreen(app, panel, shot('qr')), { what: 'a readable QR code' });
    await approve(approval, 'mira');
    await waitScreen(panel, 'select');
    await waitFor(() => panel.eval(() => document.querySelectorAll('.row').length === 2), { what: 'both pets' });
    const name = await panel.eval(() => document.querySelector('.row .name').textContent);

    // A double click on the first row.
    const r = await rectOf(panel, '.row', name);
    const g = await app.geometry('panel');
    await x11.moveMouse(Math.round(g.x + r.x + r.width / 2), Math.round(g.y + r.y + r.height / 2));
    await x11.xdotool('click', '--repeat', '2', '--delay', '150', '1');
    await waitFor(() => panel.eval(() => document.querySelector('[role="status"]')?.textContent ?? null), { what: 'the list busy' });
    assert.equal(await panel.eval(() => [...document.querySelectorAll('.row')].every((b) => b.disabled)), true);
    await painted(panel);
    await x11.screenshot(shot('pick-busy'));

    const alert = await waitFor(() => panel.eval(() => document.querySelector('[role="alert"]')?.textContent ?? null), {
      what: 'the reason on the list',
      timeout: 10000,
    });
    assert.equal(alert, `选择失败：${REFUSED('pet_select')}`);
    await painted(panel);
    await x11.screenshot(shot('pick-refused'));
    await sleep(2000); // room for a second pick, had the double click made one
    assert.deepEqual(proxy.calls.filter((t) => t === 'pet_select'), ['pet_select'], 'the double click ran the chain once');
    assert.equal(await panel.eval(() => document.querySelector('[data-view="panel"]').dataset.screen), 'select');

    // Nothing stored: not in page storage, not in the keyring; no "退出".
    assert.equal(await panel.eval(() => localStorage.getItem('tidewisp_binding')), null);
    assert.equal(await keyringToken(), '');
    assert.equal(await panel.eval(() => document.querySelector('button.unlink')), null);

    // The list is usable again: the next click picks again (and is refused again).
    assert.equal(await panel.eval(() => [...document.querySelectorAll('.row')].some((b) => b.disabled)), false);
    await clickElement(app, panel, '.row', name);
    await waitFor(() => proxy.calls.filter((t) => t === 'pet_select').length === 2, { what: 'the second pick' });
    await waitFor(() => panel.eval(() => document.querySelector('[role="alert"]')?.textContent ?? null), { what: 'the reason again', timeout: 10000 });
    assert.equal(await panel.eval(() => localStorage.getItem('tidewisp_binding')), null);
  });

  test('a refused chat reply shows as a failure, never as the pet speaking', { timeout: 120_000 }, async () => {
    const bound = await signedInWithPet(service.url, { user: 'noor' });
    await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
    const panel = await showPanel(app, '.chat textarea');
    await clickOn(app, 'panel', '.chat textarea');
    await typeText('hello');
    await pressKey('Return');
    await waitFor(async () => (await bubbles(panel)).length === 2 && !(await panel.eval(() => document.querySelector('.chat textarea').disabled)), {
      what: 'the answer',
      timeout: 20000,
    });
    assert.deepEqual(await bubbles(panel), ['user:hello', `failed:（宠物暂时无法回复：${REFUSED('pet_chat')}）`]);
    assert.equal(await panel.eval(() => document.querySelectorAll('.chat .row.pet').length), 0);
    await painted(panel);
    await x11.screenshot(shot('chat-refused'));
  });

  test('the pet keeps moving while the port probe waits for a port that never answers', { timeout: 60_000 }, async () => {
    const panel = await app.page('panel');
    if ((await app.geometry('panel')).viewable) {
      await clickElement(app, panel, 'button.close');
      await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel closed' });
    }
    const where = await app.geometry('pet');
    const calm = longestStill(await (await startFrames(where, 100, 2000)).samples);

    const target = await unansweringPort();
    try {
      const dir = join(ARTIFACTS, 'refusals-probe-frames');
      mkdirSync(dir, { recursive: true });
      const sampling = await startFrames(where, 100, 5000, dir);
      const started = Date.now();
      // The adopter setup in the panel asks it; the pet's frames are what is watched.
      const answer = await panel.call('command', 'check_local_tidewisp', { port: target.port });
      const ended = Date.now();
      const samples = (await sampling.samples).filter(([t]) => t >= started && t <= ended);
      assert.deepEqual(answer, { ok: true, value: false });
      assert.ok(ended - started >= 1900, `the probe gave up after its time-out (${ended - started} ms)`);
      assert.ok(samples.length >= 15, `the sampling covered the probe: ${samples.length} frames`);
      const still = longestStill(samples);
      console.log(`pet window during the probe: ${samples.length} frames, longest still ${still} ms (calm: ${calm} ms)`);
      assert.ok(still <= 400, `the picture stood still for ${still} ms while the probe waited`);
      await x11.screenshot(shot('probe'));
    } finally {
      target.close();
    }
  });
});
