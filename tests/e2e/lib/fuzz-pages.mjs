// Generated page-to-host messages, run inside a real page: `fuzzBatch` is sent to the page as
// text (Page.eval), so it uses nothing from this module's scope.
//
// Every message i of a run is made from its own generator seeded with (seed, i): one message can
// be replayed alone. Each message comes with what the host must do with it:
//   reject  the call must be refused with a clear error text;
//   resolve the call must succeed (valid calls interleaved with the rest);
//   either  success or a clear refusal (extreme values a handler may accept);
//   local   the page itself may already refuse to post it (values that are not JSON).
// `granted` lists the operations ("store.set", "window.show") the page's window may call: every
// other one must be refused whatever its arguments.
// Every call must settle; `timeoutMs` bounds each one.

export async function fuzzBatch(seed, first, count, { timeoutMs = 20000, localTimeoutMs = 3000, concurrency = 64, label = '', granted = [] } = {}) {
  const ONE_MB = 1 << 20;

  function mulberry32(a) {
    return () => {
      a = (a + 0x6d2b79f5) | 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  function seeded(s, i) {
    let h = (s ^ Math.imul(i + 1, 0x9e3779b1)) | 0;
    h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
    h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
    return mulberry32((h ^ (h >>> 16)) | 0);
  }

  // Operations that exist, with the type of each argument. Operations that act on the desktop
  // (drags, showing and hiding windows, probes of local ports, the keyring) are named for
  // near-misses and malformed arguments but never sent with valid ones.
  const REAL = [
    ['command', 'show_panel', {}],
    ['command', 'hide_panel', {}],
    ['command', 'toggle_panel', {}],
    ['command', 'move_pet_window', { x: 'i32', y: 'i32' }],
    ['command', 'check_local_tidewisp', { port: 'u16' }],
    ['command', 'panel_ready', {}],
    ['command', 'detect_local_llm', {}],
    ['window', 'outer_position', {}],
    ['window', 'outer_size', {}],
    ['window', 'inner_size', {}],
    ['window', 'scale_factor', {}],
    ['window', 'is_visible', {}],
    ['window', 'current_monitor', {}],
    ['window', 'available_monitors', {}],
    ['window', 'show', {}],
    ['window', 'hide', {}],
    ['window', 'set_focus', {}],
    ['window', 'set_position', { x: 'number', y: 'number', logical: 'bool?' }],
    ['window', 'start_dragging', {}],
    ['app', 'ready', {}],
    ['app', 'name', {}],
    ['app', 'version', {}],
    ['app', 'identifier', {}],
    ['event', 'emit', { event: 'text', payload: 'any?' }],
    ['facility', 'store.load', { store: 'store' }],
    ['facility', 'store.get', { store: 'store', key: 'text' }],
    ['facility', 'store.set', { store: 'store', key: 'text', value: 'any' }],
    ['facility', 'store.save', { store: 'store' }],
    ['facility', 'http.send', { id: 'text', url: 'http-url', method: 'text' }],
    ['facility', 'http.cancel', { id: 'text' }],
    ['facility', 'opener.open_url', { url: 'opener-url' }],
    ['facility', 'credentials.get', { name: 'text' }],
    ['facility', 'credentials.set', { name: 'text', secret: 'text' }],
    ['facility', 'credentials.delete', { name: 'text' }],
  ];
  const KINDS = ['command', 'facility', 'window', 'event', 'app'];
  const realNames = new Set(REAL.map(([k, n]) => `${k}\u0001${n}`));
  const isReal = (k, n) => realNames.has(`${k}\u0001${n}`);

  // Valid calls that change nothing outside the application's own stores and windows' reading.
  const VALID = [
    (r) => ['app', 'version', {}],
    (r) => ['app', 'name', {}],
    (r) => ['app', 'identifier', {}],
    (r) => ['window', 'outer_position', {}],
    (r) => ['window', 'inner_size', {}],
    (r) => ['window', 'scale_factor', {}],
    (r) => ['window', 'is_visible', {}],
    (r) => ['window', 'available_monitors', {}],
    (r) => ['facility', 'store.set', { store: 'fuzz.json', key: `k${Math.floor(r() * 50)}`, value: { n: Math.floor(r() * 1e6), s: 'x'.repeat(Math.floor(r() * 40)) } }],
    (r) => ['facility', 'store.get', { store: 'fuzz.json', key: `k${Math.floor(r() * 50)}` }],
    (r) => ['event', 'emit', { event: 'fuzz-event', payload: { n: Math.floor(r() * 1000) } }],
    (r) => ['facility', 'http.cancel', { id: `no-such-request-${Math.floor(r() * 1e9)}` }],
  ];

  const grantedOps = new Set(granted);
  const isGranted = (kind, name) => grantedOps.has(kind === 'facility' ? name : `${kind}.${name}`);
  const VALID_HERE = VALID.filter((make) => isGranted(...make(() => 0)));

  const pick = (r, list) => list[Math.floor(r() * list.length)];
  const int = (r, n) => Math.floor(r() * n);

  function loneSurrogate(r) {
    return pick(r, ['\ud800', '\udfff', 'a\ud83d', '\ude00b', 'x\udc00\ud800y']);
  }
  function deep(r, depth, leaf = 0) {
    let v = leaf;
    const asObject = r() < 0.5;
    for (let i = 0; i < depth; i++) v = asObject ? { a: v } : [v];
    return v;
  }
  function bigString(r) {
    return pick(r, ['a', '\u00e9', '\u{1F41F}', '"\\<>&\u0000']).repeat(ONE_MB / 4);
  }
  // Values of every JSON type, extreme ones weighted up.
  function extremeValue(r, room = 3) {
    switch (int(r, 22)) {
      case 0: return pick(r, [1e308, -1e308, Number.MAX_VALUE, Number.MIN_VALUE, 5e-324]);
      case 1: return pick(r, [2 ** 53 + 1, -(2 ** 53) - 1, 2 ** 63, 2 ** 64, -(2 ** 63) - 1025]);
      case 2: return pick(r, [2 ** 31, 2 ** 31 - 1, -(2 ** 31), -(2 ** 31) - 1, 65535, 65536, 32767, 32768, -32769]);
      case 3: return -0;
      case 4: return pick(r, [NaN, Infinity, -Infinity]);
      case 5: return pick(r, ['NaN', 'Infinity', '-Infinity', '-0', '1e309', '0x10', ' 5', '5 ', '٣', '1_000', '']);
      case 6: return pick(r, [0.5, -0.5, 1.0000000001, 1e-7, 123456.789]);
      case 7: return pick(r, [null, true, false]);
      case 8: return loneSurrogate(r);
      case 9: return r() < 0.15 ? bigString(r) : 'x'.repeat(int(r, 5000));
      case 10: return deep(r, pick(r, [8, 31, 33, 65, 200, 1000, 5000]));
      case 11: return room > 0 ? Array.from({ length: int(r, 5) }, () => extremeValue(r, room - 1)) : [];
      case 12: {
        if (room <= 0) return {};
        const o = {};
        for (let i = 0, n = int(r, 4); i < n; i++) o[randomKey(r)] = extremeValue(r, room - 1);
        return o;
      }
      case 13: return JSON.parse('{"__proto__": {"polluted": true}, "constructor": {"prototype": {"x": 1}}}');
      case 14: return pick(r, ['\u0000', 'a\u0000b', '\u202e', '\ufeff', '\u200b', '\u0007\u001b[2J', '%00', '../..', '/etc/passwd']);
      case 15: return pick(r, ['http://127.0.0.1:1/', 'https://evil.example/', 'file:///etc/shadow', 'javascript:alert(1)']);
      case 16: return int(r, 100);
      case 17: return 'text' + int(r, 100);
      case 18: return Array.from({ length: pick(r, [0, 1, 1000, 100000]) }, (_, i) => i);
      case 19: return String.fromCharCode(...Array.from({ length: 64 }, () => int(r, 0x10000)));
      case 20: return pick(r, [{ toJSON: null }, { length: -1 }, { then: 1 }]);
      default: return r() < 0.5 ? { nested: extremeValue(r, room - 1) } : [extremeValue(r, room - 1)];
    }
  }
  function randomKey(r) {
    return pick(r, ['__proto__', 'constructor', 'prototype', 'toString', 'hasOwnProperty', '', 'kind', 'name', 'args',
      'label', 'url', 'store', 'key', 'value', '\u0000', 'x'.repeat(300), `k${int(r, 9)}`]);
  }

  // A name near an existing one (never equal to one).
  function nearMiss(r, name) {
    const chars = [...name];
    const mutations = [
      () => name.toUpperCase(),
      () => name[0].toUpperCase() + name.slice(1),
      () => name + pick(r, ['s', '_', '.', ' ', '\u0000', '\u200b', '*', '()']),
      () => pick(r, [' ', '.', '_', '\ufeff', '/', '../']) + name,
      () => name.slice(0, -1),
      () => name.slice(1),
      () => { const i = int(r, chars.length - 1); [chars[i], chars[i + 1]] = [chars[i + 1], chars[i]]; return chars.join(''); },
      () => name.replace(/a/, '\u0430').replace(/o/, '\u043e').replace(/e/, '\u0435'), // Cyrillic look-alikes
      () => name.replace(/_/g, '-'),
      () => name.replace(/\./g, pick(r, ['..', '/', '::', '', '.*.'])),
      () => name.replace(/^[a-z]+\./, pick(r, ['', '*.', 'Store.', 'stores.', '__proto__.', 'constructor.'])),
      () => pick(r, ['__proto__', 'constructor', 'toString', 'hasOwnProperty', '*', 'store.*', 'command.*', '.', '..']),
      () => name + loneSurrogate(r),
      () => name.normalize('NFD') + '\u0301',
      () => name.repeat(2),
      () => (r() < 0.3 ? name + 'x'.repeat(ONE_MB) : name + 'x'.repeat(int(r, 5000))),
    ];
    return pick(r, mutations)();
  }

  // Arguments for a real operation: `valid` false makes at least one of them certainly wrong.
  function argsFor(r, schema, valid) {
    const out = {};
    const keys = Object.keys(schema);
    const broken = valid || keys.length === 0 ? -1 : int(r, keys.length);
    keys.forEach((key, i) => {
      const type = schema[key];
      if (i === broken) {
        // Missing, or a value of a type the argument can never take.
        if (!type.endsWith('?') && r() < 0.3) return;
        const wrong = {
          i32: () => pick(r, ['5', null, true, [1], { n: 1 }, 0.5, 2 ** 31, -(2 ** 31) - 1, 1e308, 'NaN', '-0']),
          u16: () => pick(r, ['80', null, false, [], -1, 65536, 1.5, 1e308, 'Infinity']),
          number: () => pick(r, ['1', null, true, [], {}, 'NaN', '-0', '1e309']),
          'bool?': () => pick(r, ['true', 1, 0, [], {}, 'false']),
          text: () => pick(r, [null, 1, -0, true, [], {}, ['a'], 1e308]),
          store: () => pick(r, [null, 1, [], 'instance.lock', '../fuzz.json', 'webkit', '.json', 'fuzz', '/tmp/x.json',
            'a/b.json', 'fuzz.json.tmp-1.json', 'x'.repeat(200) + '.json', 'f\u0000.json', 'f\ud800.json', 'F\u00fc.json']),
          'http-url': () => pick(r, [null, 1, [], 'https://evil.example/', 'http://localhost:1/', 'http://[::1]/',
            'https://pets.tidewisp.com.evil.example/', 'http://127.0.0.1@evil.example/', 'file:///etc/passwd',
            'javascript:alert(1)', 'http://0x7f.0.0.2/', 'ftp://127.0.0.1/', 'http:\\\\127.0.0.1\\', '']),
          'opener-url': () => pick(r, [null, 1, [], 'file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x',
            'ftp://example.com/', 'smb://host/share', 'tidewisp://localhost/', 'about:blank', 'vbscript:x', 'sms:1',
            ' https://example.com/', 'https://example.com\\@evil.example/', 'http:example.com', 'https:///x',
            'htt://example.com/', 'mailto2:x', 'tel2:1', 'FILE:///etc/passwd', 'java\tscript:alert(1)', '']),
          path: () => pick(r, [null, 1, [], '', 'relative/path', '/nonexistent-fuzz/x', '/nonexistent-fuzz/\u0000/x',
            '/nonexistent-fuzz/' + 'x'.repeat(5000), '~/x', '/nonexistent-fuzz/../../nonexistent-fuzz-2']),
          any: () => deep(r, 100),
          'any?': () => deep(r, 100),
        }[type];
        out[key] = wrong();
        return;
      }
      if (valid) {
        out[key] = {
          i32: () => int(r, 200),
          u16: () => 1,
          number: () => int(r, 200),
          'bool?': () => false,
          text: () => `fuzz-${int(r, 1000)}`,
          store: () => 'fuzz.json',
          'http-url': () => 'http://127.0.0.1:1/',
          'opener-url': () => 'file:///',
          path: () => '/nonexistent-fuzz',
          any: () => int(r, 10),
          'any?': () => int(r, 10),
        }[type]();
        return;
      }
      if (type.endsWith('?') && r() < 0.4) return;
      out[key] = extremeValue(r);
    });
    // Fields that no operation reads, among them a forged window label.
    const extra = randomKey(r);
    if (r() < 0.3 && !(extra in schema)) out[extra] = extremeValue(r, 1);
    return out;
  }

  function notJson(r) {
    const cyclic = {};
    cyclic.self = cyclic;
    return pick(r, [
      () => undefined,
      () => () => 1,
      () => Symbol('s'),
      () => 10n,
      () => cyclic,
      () => ({ kind: 'app', name: 'version', args: cyclic }),
      () => ({ kind: 'app', name: 'version', args: { big: 1n } }),
      () => new Map([[1, 2]]),
      () => new Uint8Array(16),
      () => new Date(NaN),
      () => ({ kind: { toString: () => 'app' }, name: 'version' }),
    ])();
  }

  // One message and what the host must do with it.
  function message(i) {
    const r = seeded(seed, i);
    const roll = r();
    if (roll < 0.12) return { expect: 'resolve', what: 'valid', msg: envelope(...pick(r, VALID_HERE)(r)) };
    if (roll < 0.22) {
      // Envelopes that are not envelopes.
      const bad = pick(r, [
        () => extremeValue(r),
        () => ({}),
        () => ({ kind: 'app' }),
        () => ({ name: 'version' }),
        () => ({ kind: pick(r, [1, null, true, [], {}, '', 'App', 'apps', 'application', '__proto__', 'constructor', 'app ', 'app\u0000', 'x'.repeat(ONE_MB)]), name: 'version' }),
        () => ({ kind: 'app', name: pick(r, [1, null, false, [], {}, '', -0, 1e308]) }),
        () => ({ kind: 'app', name: 'version', args: pick(r, [[], 'args', 1, true, ['a'], [[[0]]], -0]) }),
        () => [pick(r, KINDS), 'version', {}],
        () => JSON.stringify({ kind: 'app', name: 'version', args: {} }),
      ])();
      return { expect: 'reject', what: 'malformed envelope', msg: bad };
    }
    if (roll < 0.25) return { expect: 'local', what: 'not JSON', msg: notJson(r) };
    if (roll < 0.5) {
      const [kind, name] = pick(r, REAL);
      let k = kind;
      let n = name;
      if (r() < 0.2) k = pick(r, KINDS);  // a real name under another kind
      else n = nearMiss(r, name);
      if (isReal(k, n)) n = n + '\u200b';
      return { expect: 'reject', what: `unknown name near ${kind}.${name}`, msg: envelope(k, n, argsFor(r, {}, false)) };
    }
    const [kind, name, schema] = pick(r, REAL);
    if (!isGranted(kind, name)) {
      const args = argsFor(r, schema, r() < 0.5);
      return { expect: 'reject', what: `${kind}.${name}, not granted to this window`, msg: envelope(kind, name, args) };
    }
    if (Object.keys(schema).length > 0 && r() < 0.5)
      return { expect: 'reject', what: `${kind}.${name} with a wrong argument`, msg: envelope(kind, name, argsFor(r, schema, false)) };
    // Extreme values for operations whose every valid use stays inside the application.
    const safe = ['move_pet_window', 'set_position', 'outer_position', 'is_visible', 'name', 'version', 'emit', 'store.get',
      'store.set', 'http.cancel'];
    if (!safe.includes(name)) {
      // With no argument to break, any call would be valid: send a near-miss instead.
      if (Object.keys(schema).length === 0) {
        const n = nearMiss(r, name);
        return { expect: 'reject', what: `unknown name near ${kind}.${name}`, msg: envelope(kind, isReal(kind, n) ? n + '\u200b' : n, argsFor(r, {}, false)) };
      }
      return { expect: 'reject', what: `${kind}.${name} with a wrong argument`, msg: envelope(kind, name, argsFor(r, schema, false)) };
    }
    const args = argsFor(r, schema, false);
    // A store of its own: the valid calls' store must keep room for them.
    if ('store' in schema) args.store = r() < 0.8 ? 'fuzz-extreme.json' : args.store;
    if (name === 'set_position' || name === 'move_pet_window') {
      // Stay on the screen when the values are ordinary.
      for (const axis of ['x', 'y'])
        if (typeof args[axis] === 'number' && Math.abs(args[axis]) < 10000) args[axis] = Math.abs(args[axis]) % 500;
    }
    return { expect: 'either', what: `${kind}.${name} with extreme values`, msg: envelope(kind, name, args) };
  }
  function envelope(kind, name, args) {
    return { kind, name, args };
  }

  const handler = window.webkit.messageHandlers.tidewisp;
  const report = { sent: 0, resolved: 0, rejected: 0, refusedInPage: 0, undelivered: 0, violations: [], slowestMs: 0, errorsSeen: {} };
  const violation = (i, what, detail) => {
    if (report.violations.length < 20) report.violations.push({ i, what, detail: String(detail).slice(0, 300) });
    else report.moreViolations = (report.moreViolations ?? 0) + 1;
  };
  const clearError = (e) => {
    const text = e && typeof e.message === 'string' ? e.message : '';
    return text.length > 0 && text.length <= 1000 && !/^(undefined|null|\[object .*\])$/.test(text) ? text : null;
  };

  async function one(i) {
    const m = message(i);
    let promise;
    try {
      promise = handler.postMessage(m.msg);
    } catch (e) {
      report.refusedInPage++;
      if (m.expect !== 'local') violation(i, m.what, `refused by the page itself: ${e}`);
      return;
    }
    report.sent++;
    const started = performance.now();
    let timer;
    const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve('timeout'), m.expect === 'local' ? localTimeoutMs : timeoutMs)));
    const outcome = await Promise.race([
      promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
      timeout,
    ]);
    clearTimeout(timer);
    if (outcome === 'timeout' && m.expect === 'local') {
      // The engine does not settle a post whose value it cannot clone (a function, a symbol):
      // the message never reaches the host.
      report.undelivered++;
      return;
    }
    report.slowestMs = Math.max(report.slowestMs, performance.now() - started);
    if (outcome === 'timeout') return violation(i, m.what, `no answer within ${timeoutMs} ms`);
    if (outcome.ok) {
      report.resolved++;
      // What the engine could turn into JSON (a BigInt dropped...) may be a valid call.
      if (m.expect === 'reject') violation(i, m.what, `answered ${JSON.stringify(outcome.value)?.slice(0, 200)}`);
      return;
    }
    report.rejected++;
    const text = clearError(outcome.error);
    if (text === null) return violation(i, m.what, `unclear refusal: ${String(outcome.error).slice(0, 200)} (${String(outcome.error?.message ?? '').length} chars)`);
    if (m.expect === 'resolve') violation(i, m.what, `refused: ${text}`);
    const head = text.replace(/".*$/s, '').slice(0, 60);
    report.errorsSeen[head] = (report.errorsSeen[head] ?? 0) + 1;
  }

  let next = first;
  const end = first + count;
  const workers = Array.from({ length: concurrency }, async () => {
    while (next < end) await one(next++);
  });
  await Promise.all(workers);

  // The host still answers a valid call, one this window is granted, quickly.
  const [kind, name, args] = VALID_HERE[0](() => 0);
  const t0 = performance.now();
  await handler.postMessage({ kind, name, args });
  report.afterMs = performance.now() - t0;
  report.label = label;
  return report;
}

/** The generated message i of a run, for replaying one failure (same generator as above). */
export const replayNote = (seed, i) => `replay: FUZZ_SEED=${seed} FUZZ_FIRST=${i} FUZZ_COUNT=1`;
