// The host facilities in the running application: the key-value store, the panel's alone, kept
// across restarts (a corrupt file set aside), and the link-click script taking real clicks
// to the desktop's default handler (a recording script registered in a temporary XDG config).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataHome, launchApp } from './lib/app.mjs';
import { sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const store = (page, op, args = {}) => page.call('facility', `store.${op}`, { store: 'device.json', ...args });

test('key-value store: the panel\'s, kept across restarts, a corrupt file set aside', async () => {
  const dataHome = freshDataHome('store');
  const id = crypto.randomUUID();
  let app = await launchApp({ dataHome });
  try {
    const pet = await app.page('pet');
    const panel = await app.page('panel');
    ok(await store(panel, 'set', { key: 'device_id', value: id }));
    assert.equal(ok(await store(panel, 'get', { key: 'device_id' })), id);
    ok(await store(panel, 'set', { key: 'written_by', value: { window: 'panel', n: [1, 2] } }));
    // The pet's page uses no store, so its window may not reach one.
    assert.match((await store(pet, 'get', { key: 'device_id' })).error, /not allowed by the permission set/);
    // On disk at once, as JSON, in the application's data directory.
    const saved = JSON.parse(readFileSync(join(app.dataDir, 'device.json'), 'utf8'));
    assert.deepEqual(saved, { device_id: id, written_by: { window: 'panel', n: [1, 2] } });
    // A store name may not leave the data directory.
    const escape = await panel.call('facility', 'store.set', { store: '../escape.json', key: 'k', value: 1 });
    assert.equal(escape.ok, false);
    assert.match(escape.error, /store name "\.\.\/escape\.json" is not allowed/);
  } finally {
    await app.close();
  }

  app = await launchApp({ dataHome });
  try {
    const panel = await app.page('panel');
    assert.equal(ok(await store(panel, 'get', { key: 'device_id' })), id, 'the device id survives a restart');
  } finally {
    await app.close();
  }

  writeFileSync(join(app.dataDir, 'device.json'), '{"device_id": "half-writ');
  app = await launchApp({ dataHome });
  try {
    const panel = await app.page('panel');
    assert.equal(ok(await store(panel, 'get', { key: 'device_id' })), null);
    const aside = readdirSync(app.dataDir).filter((f) => f.startsWith('device.json.corrupt-'));
    assert.equal(aside.length, 1, readdirSync(app.dataDir).join(' '));
    assert.equal(readFileSync(join(app.dataDir, aside[0]), 'utf8'), '{"device_id": "half-writ');
    assert.match(app.stderr, /key-value store "device\.json": its file did not parse .* moved aside to device\.json\.corrupt-/);
    ok(await store(panel, 'set', { key: 'device_id', value: id }));
    assert.equal(ok(await store(panel, 'get', { key: 'device_id' })), id);
  } finally {
    await app.close();
  }
});

// A desktop whose default handlers for web and mail links are a script that records its arguments.
function recordingDesktop(dataHome) {
  const root = freshDataHome('desktop');
  const record = join(root, 'launched.txt');
  const script = join(root, 'record.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s %s\\n' "$#" "$*" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(dataHome, 'applications');
  mkdirSync(apps, { recursive: true });
  for (const [id, tag, mime] of [
    ['recording-browser.desktop', 'browser', 'x-scheme-handler/http;x-scheme-handler/https;'],
    ['recording-mail.desktop', 'mail', 'x-scheme-handler/mailto;'],
  ]) {
    writeFileSync(join(apps, id), `[Desktop Entry]\nType=Application\nName=${tag}\nExec=${script} ${tag} %u\nMimeType=${mime}\nNoDisplay=true\n`);
  }
  const config = join(root, 'config');
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, 'mimeapps.list'),
    '[Default Applications]\n' +
      'x-scheme-handler/http=recording-browser.desktop\n' +
      'x-scheme-handler/https=recording-browser.desktop\n' +
      'x-scheme-handler/mailto=recording-mail.desktop\n',
  );
  return { record, config, lines: () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n') : []) };
}

test('link-click script: real clicks on links go to the default handler, others stay in the page', async () => {
  const dataHome = freshDataHome('links');
  const desktop = recordingDesktop(dataHome);
  const app = await launchApp({ dataHome, env: { XDG_CONFIG_HOME: desktop.config } });
  try {
    const pet = await app.page('pet');
    const panel = await app.page('panel');
    // The script is in every page.
    assert.equal(await pet.eval(() => window.__tidewispLinkClicks === true), true);
    assert.equal(await panel.eval(() => window.__tidewispLinkClicks === true), true);

    // The panel window, shown, with one link covering it.
    ok(await panel.call('window', 'show'));
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel shown' });
    await panel.eval(() => {
      const a = document.createElement('a');
      a.id = 'e2e-link';
      a.textContent = 'link';
      a.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:block;background:rgba(0,0,0,0.01)';
      document.body.append(a);
      // Runs after the link-click script (added at document start): did it take the click over?
      window.__e2eClicks = [];
      window.addEventListener('click', (e) => window.__e2eClicks.push(e.defaultPrevented));
    });
    const g = await app.geometry('panel');
    const cx = g.x + Math.floor(g.width / 2);
    const cy = g.y + Math.floor(g.height / 2);
    const pageUrl = await panel.eval(() => location.href);
    await x11.moveMouse(cx, cy);

    const cases = [
      { what: 'target _blank', href: 'https://example.com/a?b=1&c=%20d', target: '_blank', expect: 'browser' },
      { what: 'Ctrl on a plain link', href: 'http://example.com/ctrl', keys: ['ctrl'], expect: 'browser' },
      { what: 'Shift on a plain link', href: 'https://example.com/shift', keys: ['shift'], expect: 'browser' },
      { what: 'mailto in a new window', href: 'mailto:help@example.com', target: '_blank', expect: 'mail' },
      // Stopped by the script: the engine never opens a window of another scheme.
      { what: 'a scheme outside the four', href: 'ftp://example.com/file', target: '_blank' },
      // Left to the page: the host's navigation policy (not this script) deals with it.
      { what: 'plain link, no modifier', href: 'https://example.com/plain', left: true, any: true },
    ];
    for (const c of cases) {
      await panel.eval(
        (href, target) => {
          const a = document.getElementById('e2e-link');
          a.setAttribute('href', href);
          if (target) a.setAttribute('target', target);
          else a.removeAttribute('target');
        },
        c.href,
        c.target ?? null,
      );
      const before = desktop.lines().length;
      const clicks = await panel.eval(() => window.__e2eClicks.length);
      for (const k of c.keys ?? []) await x11.xdotool('keydown', k);
      await x11.xdotool('click', 1);
      for (const k of c.keys ?? []) await x11.xdotool('keyup', k);
      await waitFor(() => panel.eval((n) => window.__e2eClicks.length > n, clicks), {
        what: `the click (${c.what}) in the page`,
      });
      assert.equal(await panel.eval(() => window.__e2eClicks.at(-1)), !c.left, `${c.what}: taken over by the script`);
      if (c.expect) {
        await waitFor(() => desktop.lines().length > before, { what: `the default handler for ${c.what}` });
        assert.equal(desktop.lines().at(-1), `2 ${c.expect} ${c.href}`, c.what);
      } else if (!c.any) {
        await sleep(1000);
        assert.equal(desktop.lines().length, before, `${c.what}: no handler started`);
      }
      assert.equal(await panel.eval(() => location.href), pageUrl, `${c.what}: the page stayed`);
    }
  } finally {
    await app.close();
  }
});
