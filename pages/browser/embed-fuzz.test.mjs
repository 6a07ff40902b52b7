// A hostile embedder: a page of another origin frames the embed page in real Chromium and posts
// it 10,000 generated messages (wrong channels and types, near-miss names, huge and deep values,
// prototype-pollution keys, NaN and infinities in sizes, 1 MB labels) among valid ones. The
// embed page must throw nothing, answer exactly what the protocol answers (in order), keep its
// state normalised (checked against the rules of the pet package, answer by answer), and show
// the state it reports. Seeded: the seed is printed, EMBED_FUZZ_SEED=<seed> replays a run.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { distDir, ensurePagesBuilt, launchChromium, pagesDir } from './chromium.mjs';
import { serveFolder } from './server.mjs';

const COUNT = Number(process.env.EMBED_FUZZ_COUNT ?? 10000);
const SEED = Number(process.env.EMBED_FUZZ_SEED ?? Math.floor(Math.random() * 2 ** 32));
const manifest = JSON.parse(readFileSync(join(pagesDir, 'static/pet-packages/lumi/manifest.json'), 'utf8'));
const schema = JSON.parse(readFileSync(join(pagesDir, 'static/pet-packages/lumi/runtime-schema.json'), 'utf8'));

// Runs in every frame before its own scripts: keeps uncaught errors and rejections.
function recordErrors() {
  window.__errors = [];
  window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => window.__errors.push(`rejection: ${e.reason}`));
}

let browser;
let embedServer;
let hostServer;

before(async () => {
  ensurePagesBuilt();
  embedServer = await serveFolder(distDir, '/');
  // The embedding page lives on another origin, as it would on the web.
  hostServer = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(
      `<!doctype html><title>embedder</title><iframe id="pet" src="${embedServer.url}embed/lumi/" width="400" height="500"></iframe>`,
    );
  });
  await new Promise((r) => hostServer.listen(0, '127.0.0.1', r));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await embedServer?.close();
  await new Promise((r) => hostServer?.close(r) ?? r());
});

// The fuzzer, run inside the embedding page: generates the messages, posts them to the frame in
// batches, and checks every answer against the package rules.
async function fuzz({ seed, count, defaults, rules, manifest }) {
  const CHANNEL = 'lumi.pet-canvas/v1';
  const frame = document.getElementById('pet').contentWindow;
  const answers = [];
  window.addEventListener('message', (e) => {
    if (e.source === frame) answers.push(e.data);
  });

  // mulberry32
  let s = seed >>> 0;
  const rand = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const chance = (p) => rand() < p;

  const MEGA = 'x'.repeat(1 << 20);
  const deep = (depth) => {
    let v = { activity: 'walk' };
    for (let i = 0; i < depth; i++) v = chance(0.5) ? { nested: v, label: 'deep' } : [v];
    return v;
  };
  const strings = () =>
    pick([
      '',
      ' ',
      'idle',
      'walk',
      'think',
      'talk',
      'neutral',
      'happy',
      'grumpy',
      'sleepy',
      'excited',
      ' walk',
      'WALK',
      'Happy',
      '#fff',
      '#FFCC00',
      '  #a1b2c3  ',
      '#ggg',
      '#12345',
      'red',
      'rgb(1,2,3)',
      '1.5',
      '2',
      'NaN',
      'Infinity',
      '-0',
      'true',
      'false',
      '__proto__',
      'constructor',
      'prototype',
      '\u0000',
      '\ud800',
      '\udc00x',
      'a\u200bb',
      '\u00a0hi\u3000',
      '汐灵'.repeat(30),
      'x'.repeat(47) + '\ud83d\udc19',
      ' '.repeat(100) + 'label' + '\t'.repeat(100),
      MEGA,
      ' ' + MEGA + ' ',
    ]);
  const numbers = () =>
    pick([
      0,
      -0,
      1,
      -1,
      0.6,
      2.4,
      0.599,
      2.401,
      0.604,
      2.456,
      1.125,
      1.005,
      1e9,
      -1e9,
      1e308,
      -1e308,
      5e-324,
      NaN,
      Infinity,
      -Infinity,
      Number.MAX_SAFE_INTEGER,
      2 ** 53 + 1,
      0.1 + 0.2,
      1.499999,
      rand() * 4 - 1,
    ]);
  const value = (depth = 0) => {
    const k = rand();
    if (k < 0.3) return strings();
    if (k < 0.55) return numbers();
    if (k < 0.63) return chance(0.5);
    if (k < 0.66) return null;
    if (k < 0.68) return undefined;
    if (k < 0.7) return BigInt(Math.floor(rand() * 1e6));
    if (k < 0.72) return new Date(rand() * 1e12);
    if (k < 0.73) return /re/g;
    if (k < 0.74) return new Map([['activity', 'walk']]);
    if (k < 0.75) return new Uint8Array(16);
    if (k < 0.76) return new String('walk');
    if (k < 0.77) return new Number(2);
    if (k < 0.8) return deep(1 + Math.floor(rand() * (chance(0.1) ? 2000 : 50)));
    if (depth > 3) return null;
    if (k < 0.9) return Array.from({ length: Math.floor(rand() * 4) }, () => value(depth + 1));
    return stateLike(depth + 1);
  };
  const KEYS = [...Object.keys(defaults), 'Activity', 'scale ', 'color', 'state', 'patch', 'extra'];
  const POLLUTERS = [
    () => JSON.parse('{"__proto__": {"activity": "walk", "polluted": true, "scale": 2}}'),
    () => JSON.parse('{"constructor": {"prototype": {"polluted": true}}, "mood": "happy"}'),
    () => JSON.parse('{"prototype": {"label": "polluted"}, "__proto__": {"label": "polluted"}}'),
    () => Object.assign(Object.create(null), { activity: 'think', scale: 1.5 }),
    () => Object.defineProperty({}, 'mood', { value: 'grumpy', enumerable: false }),
  ];
  function stateLike(depth = 0) {
    if (chance(0.08)) return pick(POLLUTERS)();
    const out = {};
    const n = Math.floor(rand() * 8);
    for (let i = 0; i < n; i++) {
      const key = pick(KEYS);
      out[key] = chance(0.4) ? validFor(key) : value(depth);
    }
    return out;
  }
  const validFor = (key) => {
    switch (key) {
      case 'activity':
        return pick(rules.activity.enum);
      case 'mood':
        return pick(rules.mood.enum);
      case 'accentColor':
        return pick(['#abc', '#ABCDEF', '#92ecff', ' #fff ']);
      case 'scale':
        return pick([0.6, 0.75, 1, 1.5, 2, 2.4, Math.round(rand() * 300) / 100]);
      case 'soundEnabled':
      case 'ambientParticles':
        return chance(0.5);
      case 'label':
        return pick(['', 'Hi', '  hello  ', 'ラベル', 'x'.repeat(60)]);
      default:
        return value();
    }
  };
  const TYPES = ['pet:identify', 'pet:set-state', 'pet:patch-state', 'pet:play-sfx', 'pet:reset'];
  const NEAR = [
    'pet:Identify',
    'pet:set_state',
    'pet:patch-state ',
    ' pet:reset',
    'pet:ready',
    'pet:state',
    'pet:clicked',
    'pet:',
    'pet',
    'set-state',
    'PET:RESET',
    'pet:reset\u0000',
    'pet:patchstate',
    '__proto__',
    'constructor',
    'toString',
    '',
  ];
  const CHANNELS = [
    'lumi.pet-canvas/v2',
    'lumi.pet-canvas/v1 ',
    'LUMI.pet-canvas/v1',
    'lumi.pet-canvas',
    'lumi.pet-canvas/v1/',
    '',
    null,
    1,
    new String(CHANNEL),
    [CHANNEL],
  ];
  function message() {
    const k = rand();
    if (k < 0.05) return value(); // not even an object
    const m = {};
    m.channel = k < 0.15 ? pick(CHANNELS) : CHANNEL;
    const t = rand();
    m.type = t < 0.7 ? pick(TYPES) : t < 0.85 ? pick(NEAR) : value(2);
    if (chance(0.9)) m.state = chance(0.2) ? value() : stateLike();
    if (chance(0.9)) m.patch = chance(0.2) ? value() : stateLike();
    if (chance(0.05)) m.label = MEGA;
    if (chance(0.03))
      return Object.assign(
        JSON.parse('{"__proto__": {"channel": "lumi.pet-canvas/v1", "type": "pet:reset"}}'),
        chance(0.5) ? {} : { type: 'pet:reset' },
      );
    return m;
  }

  // The package rules, as the embedding side understands them.
  const own = (o, k) =>
    typeof o === 'object' && o !== null && !Array.isArray(o) && Object.prototype.hasOwnProperty.call(o, k);
  const isRecord = (o) => typeof o === 'object' && o !== null && !Array.isArray(o);
  const color = new RegExp(rules.accentColor.pattern);
  // The cut keeps whole characters: a grapheme that would cross the limit is left out.
  const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  function cutWhole(text, max) {
    if (text.length <= max) return text;
    let end = 0;
    for (const { segment } of graphemes.segment(text)) {
      if (end + segment.length > max) break;
      end += segment.length;
    }
    return text.slice(0, end);
  }
  function normalise(src) {
    const o = isRecord(src) ? src : {};
    const num = o.scale;
    let scale = defaults.scale;
    if (typeof num === 'number' && !Number.isNaN(num)) {
      const r = Number.isFinite(num) ? Number(num.toFixed(2)) : num;
      scale = Math.min(rules.scale.maximum, Math.max(rules.scale.minimum, r));
    }
    return {
      activity:
        typeof o.activity === 'string' && rules.activity.enum.includes(o.activity) ? o.activity : defaults.activity,
      mood: typeof o.mood === 'string' && rules.mood.enum.includes(o.mood) ? o.mood : defaults.mood,
      accentColor:
        typeof o.accentColor === 'string' && color.test(o.accentColor.trim())
          ? o.accentColor.trim()
          : defaults.accentColor,
      scale,
      soundEnabled: typeof o.soundEnabled === 'boolean' ? o.soundEnabled : defaults.soundEnabled,
      ambientParticles: typeof o.ambientParticles === 'boolean' ? o.ambientParticles : defaults.ambientParticles,
      label: typeof o.label === 'string' ? cutWhole(o.label.trim(), rules.label.maxLength).trimEnd() : defaults.label,
    };
  }
  const merge = (base, patch) => {
    const m = { ...base };
    for (const k of Object.keys(defaults)) if (own(patch, k)) m[k] = patch[k];
    return normalise(m);
  };
  // What the frame receives is a structured clone: judge that, not our original.
  const clone = (v) => {
    try {
      return structuredClone(v);
    } catch {
      return Symbol.for('uncloneable');
    }
  };

  let state = normalise(Object.fromEntries(new URLSearchParams('').entries()));
  const expected = []; // [{type, state?}]
  let sent = 0;
  let refusedBySender = 0;
  const kinds = {};
  const roundTrip = () =>
    new Promise((resolve) => {
      // An identify after the batch, then wait for every answer expected so far (or give up
      // after 5 s without one: the comparison below tells what is missing).
      frame.postMessage({ channel: CHANNEL, type: 'pet:identify' }, '*');
      expected.push({ type: 'pet:ready', state });
      let seen = answers.length;
      let idle = 0;
      const wait = () => {
        if (answers.length >= expected.length) return resolve();
        idle = answers.length === seen ? idle + 5 : 0;
        seen = answers.length;
        if (idle > 5000) return resolve();
        setTimeout(wait, 5);
      };
      wait();
    });
  const BATCH = 250;
  for (let i = 0; i < count; i++) {
    const m = message();
    const c = clone(m);
    if (c === Symbol.for('uncloneable')) {
      refusedBySender++;
      continue;
    }
    try {
      frame.postMessage(m, '*');
    } catch {
      refusedBySender++; // the browser refused to send it (too deep to clone): nothing reached the page
      continue;
    }
    sent++;
    const envelope = typeof c === 'object' && c !== null && c.channel === CHANNEL && typeof c.type === 'string';
    const type = envelope ? c.type : '(none)';
    const kind = !envelope ? 'not an envelope' : TYPES.includes(type) ? type : 'other types';
    kinds[kind] = (kinds[kind] ?? 0) + 1;
    if (type === 'pet:identify') expected.push({ type: 'pet:ready', state });
    else if (type === 'pet:set-state') expected.push({ type: 'pet:state', state: (state = merge(defaults, c.state)) });
    else if (type === 'pet:patch-state') expected.push({ type: 'pet:state', state: (state = merge(state, c.patch)) });
    else if (type === 'pet:reset') expected.push({ type: 'pet:state', state: (state = { ...defaults }) });
    if ((i + 1) % BATCH === 0) await roundTrip();
  }
  await roundTrip();
  // Anything answered beyond what was expected would arrive about now.
  await new Promise((r) => setTimeout(r, 300));

  // Compare, answer by answer.
  const problems = [];
  const keys = JSON.stringify(Object.keys(defaults));
  // The page's start-up "pet:ready" went out before this listener existed: every answer here
  // is one to our messages.
  const got = answers;
  if (got.length !== expected.length) problems.push(`answers: ${got.length}, expected ${expected.length}`);
  for (let i = 0; i < Math.min(got.length, expected.length) && problems.length < 10; i++) {
    const a = got[i];
    const e = expected[i];
    const wantKeys = e.type === 'pet:ready' ? ['channel', 'type', 'manifest', 'state'] : ['channel', 'type', 'state'];
    if (a?.channel !== CHANNEL || a.type !== e.type || JSON.stringify(Object.keys(a)) !== JSON.stringify(wantKeys)) {
      problems.push(`answer ${i}: ${JSON.stringify(a)?.slice(0, 200)}, expected a ${e.type}`);
      continue;
    }
    if (
      JSON.stringify(Object.keys(a.state)) !== keys ||
      !Object.is(a.state.scale, e.state.scale) ||
      JSON.stringify(a.state) !== JSON.stringify(e.state)
    ) {
      problems.push(`answer ${i}: state ${JSON.stringify(a.state)}, expected ${JSON.stringify(e.state)}`);
    }
    if (e.type === 'pet:ready' && JSON.stringify(a.manifest) !== JSON.stringify(manifest))
      problems.push(`answer ${i}: manifest changed`);
  }
  return { sent, refusedBySender, kinds, answers: got.length, problems, final: state };
}

it(
  `survives ${COUNT} generated messages from a hostile embedder of another origin (seed ${SEED})`,
  { timeout: 600_000 },
  async () => {
    console.log(`embed fuzz: seed ${SEED} (replay with EMBED_FUZZ_SEED=${SEED}), ${COUNT} messages`);
    const page = await browser.newPage({ viewport: { width: 500, height: 600 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(recordErrors);
    await page.goto(`http://127.0.0.1:${hostServer.address().port}/`);
    const embed = await (async () => {
      for (;;) {
        const f = page.frames().find((x) => x.url().includes('/embed/lumi/'));
        if (f) return f;
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    await embed.waitForSelector('.pet-button');
    const result = await page.evaluate(fuzz, {
      seed: SEED,
      count: COUNT,
      defaults: manifest.defaults,
      rules: schema.properties,
      manifest,
    });
    console.log(
      `sent ${result.sent} (the browser itself refused ${result.refusedBySender}), answers ${result.answers}; ` +
        `by type: ${JSON.stringify(result.kinds)}`,
    );
    assert.deepEqual(result.problems, []);
    assert.ok(result.sent >= COUNT * 0.95, `only ${result.sent} messages reached the page`);

    // No exception in the embed page, no pollution, and the display follows the last state.
    const inside = await embed.evaluate(() => ({
      errors: window.__errors,
      polluted: [{}.polluted, {}.activity, {}.label, Object.prototype.scale, Array.prototype.polluted],
      objectKeys: Object.getOwnPropertyNames(Object.prototype).sort().join(','),
      button: (() => {
        const r = document.querySelector('.pet-button').getBoundingClientRect();
        return [Math.round(r.width), Math.round(r.height)];
      })(),
      label: document.querySelector('.pet-button .label')?.textContent ?? '',
      scale: document.querySelector('.pet-button').style.getPropertyValue('--pet-scale'),
    }));
    const clean = await page.evaluate(() => Object.getOwnPropertyNames(Object.prototype).sort().join(','));
    assert.deepEqual(inside.errors, []);
    assert.deepEqual(errors, []);
    assert.deepEqual(inside.polluted, [undefined, undefined, undefined, undefined, undefined]);
    assert.equal(inside.objectKeys, clean);
    const last = result.final;
    assert.deepEqual(inside.button, [Math.round(150 * last.scale), Math.round(184 * last.scale)]);
    assert.equal(inside.label, last.label);
    assert.equal(Number(inside.scale), last.scale);
    await page.close();
  },
);
