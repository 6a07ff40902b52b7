// The embed page "/embed/lumi/" in real Chromium: start-up, the message protocol, sizes, sound
// gating, the drawing itself, and serving under another base path.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { distDir, ensurePagesBuilt, launchChromium, pagesDir } from './chromium.mjs';
import { serveFolder } from './server.mjs';

const CHANNEL = 'lumi.pet-canvas/v1';
const manifest = JSON.parse(readFileSync(join(pagesDir, 'static/pet-packages/lumi/manifest.json'), 'utf8'));
const DEFAULTS = manifest.defaults;

// Runs in the page before its own scripts: keeps every message the page receives (its own
// outbound messages come back to it when it is not framed) and counts audio contexts made.
function instrument() {
  window.__messages = [];
  window.addEventListener('message', (e) => window.__messages.push(e.data));
  window.__audioContexts = 0;
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      window.__audioContexts++;
    }
  };
}

let browser;
let server;
let mounted;

before(async () => {
  ensurePagesBuilt();
  server = await serveFolder(distDir, '/');
  mounted = await serveFolder(distDir, '/deep/mount/');
  browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await mounted?.close();
});

async function openEmbed(query = '', base = server.url) {
  const page = await browser.newPage({ viewport: { width: 600, height: 700 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(instrument);
  await page.goto(`${base}embed/lumi/${query}`);
  await page.waitForFunction(() => window.__messages.length > 0);
  return { page, errors };
}

const messages = (page) =>
  page.evaluate(() => window.__messages.filter((m) => m && m.channel === 'lumi.pet-canvas/v1'));
const outbound = async (page) =>
  (await messages(page)).filter((m) => ['pet:ready', 'pet:state', 'pet:clicked'].includes(m.type));

async function send(page, data) {
  const before = (await outbound(page)).length;
  await page.evaluate((d) => window.postMessage(d, '*'), data);
  // A round trip through the event loop: anything the page answers has arrived after this.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const probe = Math.random();
        const onProbe = (e) => {
          if (e.data === probe) {
            window.removeEventListener('message', onProbe);
            resolve();
          }
        };
        window.addEventListener('message', onProbe);
        window.postMessage(probe, '*');
      }),
  );
  return (await outbound(page)).slice(before);
}

const buttonBox = (page) =>
  page.$eval('.pet-button', (b) => {
    const r = b.getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height)];
  });

describe('embed page', () => {
  it('starts from its query: size, label and "pet:ready" with that state', async () => {
    const { page, errors } = await openEmbed(
      '?activity=walk&mood=happy&color=%23ffcc00&scale=1.5&sound=0&particles=off&label=Hi',
    );
    const expected = {
      activity: 'walk',
      mood: 'happy',
      accentColor: '#ffcc00',
      scale: 1.5,
      soundEnabled: false,
      ambientParticles: false,
      label: 'Hi',
    };
    const [ready, ...rest] = await outbound(page);
    assert.deepEqual(rest, []);
    assert.equal(ready.type, 'pet:ready');
    assert.deepEqual(Object.keys(ready), ['channel', 'type', 'manifest', 'state']);
    assert.deepEqual(ready.manifest, manifest);
    assert.deepEqual(ready.state, expected);
    assert.deepEqual(Object.keys(ready.state), Object.keys(expected));
    assert.deepEqual(await buttonBox(page), [225, 276]);
    assert.equal(await page.$eval('.pet-button .label', (l) => l.textContent), 'Hi');
    assert.equal(
      await page.$eval(
        '.pet-button',
        (b) => `${b.type}|${b.getAttribute('aria-label')}|${b.style.getPropertyValue('--pet-scale')}`,
      ),
      'button|与汐灵互动|1.5',
    );
    assert.equal(await page.$eval('.shell', (s) => s.getBoundingClientRect().width), 225);
    // The label sits 8 px below the button, centred on it.
    const gap = await page.evaluate(() => {
      const b = document.querySelector('.pet-button').getBoundingClientRect();
      const l = document.querySelector('.label').getBoundingClientRect();
      return [Math.round(l.top - b.bottom), Math.round(l.left + l.width / 2 - (b.left + b.width / 2))];
    });
    assert.deepEqual(gap, [8, 0]);
    assert.equal(await page.title(), '汐灵 lumi Canvas');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('answers set-state, patch-state, reset and identify', async () => {
    const { page } = await openEmbed('?mood=grumpy&scale=2&label=x');
    let answers = await send(page, { channel: CHANNEL, type: 'pet:set-state', state: { mood: 'happy' } });
    assert.deepEqual(answers, [{ channel: CHANNEL, type: 'pet:state', state: { ...DEFAULTS, mood: 'happy' } }]);
    assert.deepEqual(await buttonBox(page), [150, 184]);

    answers = await send(page, {
      channel: CHANNEL,
      type: 'pet:patch-state',
      patch: { activity: 'talk', label: '  hello  ', scale: 3 },
    });
    assert.deepEqual(
      answers.map((a) => a.state),
      [{ ...DEFAULTS, mood: 'happy', activity: 'talk', label: 'hello', scale: 2.4 }],
    );
    assert.deepEqual(await buttonBox(page), [360, 442]);
    assert.equal(await page.$eval('.label', (l) => l.textContent), 'hello');

    answers = await send(page, {
      channel: CHANNEL,
      type: 'pet:patch-state',
      patch: { scale: 0.6, mood: 'angry', label: '   ' },
    });
    assert.deepEqual(
      answers.map((a) => a.state),
      [{ ...DEFAULTS, activity: 'talk', label: '', scale: 0.6 }],
    );
    assert.deepEqual(await buttonBox(page), [90, 110]);
    assert.equal(await page.$('.label'), null);

    // Unchanged still answers.
    answers = await send(page, { channel: CHANNEL, type: 'pet:patch-state', patch: {} });
    assert.equal(answers.length, 1);

    answers = await send(page, { channel: CHANNEL, type: 'pet:set-state' });
    assert.deepEqual(
      answers.map((a) => a.state),
      [DEFAULTS],
    );

    await send(page, { channel: CHANNEL, type: 'pet:patch-state', patch: { mood: 'sleepy' } });
    answers = await send(page, { channel: CHANNEL, type: 'pet:reset' });
    assert.deepEqual(
      answers.map((a) => [a.type, a.state]),
      [['pet:state', DEFAULTS]],
    );

    answers = await send(page, { channel: CHANNEL, type: 'pet:identify' });
    assert.deepEqual(answers, [{ channel: CHANNEL, type: 'pet:ready', manifest, state: DEFAULTS }]);
    answers = await send(page, { channel: CHANNEL, type: 'pet:identify', extra: true });
    assert.equal(answers.length, 1);
    await page.close();
  });

  it('ignores what is not an envelope or not an inbound type', async () => {
    const { page } = await openEmbed('?mood=happy');
    for (const data of [
      { channel: 'lumi.pet-canvas/v2', type: 'pet:reset' },
      { channel: 'lumi.pet-canvas/v1 ', type: 'pet:identify' },
      { channel: CHANNEL, type: 7 },
      { channel: CHANNEL },
      { type: 'pet:identify' },
      'pet:identify',
      [CHANNEL, 'pet:reset'],
      null,
      { channel: CHANNEL, type: 'pet:dance' },
      { channel: CHANNEL, type: 'pet:state', state: { mood: 'sleepy' } },
    ]) {
      // What arrives is at most the message itself (the page is its own window here).
      const echo = data?.channel === CHANNEL && data.type === 'pet:state' ? [data] : [];
      assert.deepEqual(await send(page, data), echo, JSON.stringify(data));
    }
    const [state] = await send(page, { channel: CHANNEL, type: 'pet:patch-state', patch: {} });
    assert.equal(state.state.mood, 'happy');
    await page.close();
  });

  it('plays the sound only when enabled, and reports every click', async () => {
    const { page } = await openEmbed('?sound=0');
    assert.deepEqual(await send(page, { channel: CHANNEL, type: 'pet:play-sfx' }), []);
    await page.click('.pet-button');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const clicked = (await outbound(page)).filter((m) => m.type === 'pet:clicked');
    assert.deepEqual(clicked, [{ channel: CHANNEL, type: 'pet:clicked', state: { ...DEFAULTS, soundEnabled: false } }]);
    assert.equal(await page.evaluate(() => window.__audioContexts), 0);

    // Keyboard activation is a click too; with sound on, one audio context serves every play.
    await send(page, { channel: CHANNEL, type: 'pet:patch-state', patch: { soundEnabled: true } });
    assert.deepEqual(await send(page, { channel: CHANNEL, type: 'pet:play-sfx' }), []);
    assert.equal(await page.evaluate(() => window.__audioContexts), 1);
    await page.focus('.pet-button');
    await page.keyboard.press('Enter');
    await page.click('.pet-button');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await outbound(page)).filter((m) => m.type === 'pet:clicked').length, 3);
    assert.equal(await page.evaluate(() => window.__audioContexts), 1);
    await page.close();
  });

  it('draws the creature in the accent colour', async () => {
    // Count clearly red-dominant pixels: a pink accent has many, the default aqua none.
    const redPixels = async (query) => {
      const { page } = await openEmbed(query);
      await page.waitForTimeout(300);
      const count = await page.$eval('canvas', (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 60 && d[i] > d[i + 1] + 40) n++;
        return n;
      });
      await page.close();
      return count;
    };
    assert.ok((await redPixels('?color=%23ff3366&particles=off')) > 500);
    assert.equal(await redPixels('?particles=off'), 0);
  });

  it('works in a frame and under another base path', async () => {
    const page = await browser.newPage();
    const received = [];
    await page.exposeFunction('report', (m) => received.push(m));
    await page.setContent(`<iframe id="pet" src="${mounted.url}embed/lumi/?mood=sleepy" width="300" height="300"></iframe>
      <script>addEventListener('message', (e) => report(e.data));</script>`);
    const until = async (n) => {
      for (let i = 0; i < 100 && received.length < n; i++) await page.waitForTimeout(50);
      assert.ok(received.length >= n, `expected ${n} messages, got ${received.length}`);
    };
    await until(1);
    assert.equal(received[0].type, 'pet:ready');
    assert.equal(received[0].state.mood, 'sleepy');
    await page.evaluate(() =>
      document
        .getElementById('pet')
        .contentWindow.postMessage(
          { channel: 'lumi.pet-canvas/v1', type: 'pet:patch-state', patch: { activity: 'walk' } },
          '*',
        ),
    );
    await until(2);
    assert.deepEqual(received[1].state, { ...DEFAULTS, mood: 'sleepy', activity: 'walk' });
    const frame = page.frames().find((f) => f.url().includes('/deep/mount/embed/lumi/'));
    const drawn = await frame.$eval('canvas', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
    assert.ok(drawn > 2000, `the canvas drew ${drawn} pixels`);
    await page.close();
  });
});
