// The service token stays secret over a whole journey by real clicks: QR sign-in, adoption, a
// chat, a poke, the adopter screen with its command copied, and "退出". Afterwards (and on the
// way) every file under the data, cache, config and home folders, the log, the text of both
// pages, and the command lines and environments of the application's processes are searched for
// the token in plain text, in base64 (at every alignment) and in UTF-16. It may be found only in
// the keyring while signed in, and on the clipboard after "复制" (by design).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, launchApp } from './lib/app.mjs';
import { approve, startService } from './lib/service.mjs';
import { bubbles, clickOn, clipboardText, pressKey, stubTools, typeText } from './lib/chat.mjs';
import { clickElement, clickPet, painted, petClearOfPanel, readQrFromScreen, waitScreen } from './lib/panel.mjs';
import { run, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

mkdirSync(ARTIFACTS, { recursive: true });
const BANNER = '🏠 检测到本地 LLM，点击升级为领养模式 →';

/** The byte patterns under which a secret could be stored: plain, base64 at every alignment, UTF-16. */
function secretForms(secret) {
  const bytes = Buffer.from(secret, 'utf8');
  const forms = [['plain', bytes]];
  for (let shift = 0; shift < 3; shift++) {
    // Encoded after `shift` bytes of something else: the characters that depend only on the
    // secret are the same whatever precedes or follows it.
    const encoded = Buffer.concat([Buffer.alloc(shift), bytes]).toString('base64');
    const start = Math.ceil((shift * 4) / 3) + (shift ? 1 : 0);
    const end = Math.floor(((shift + bytes.length) * 4) / 3) - 1;
    const core = encoded.slice(start, end);
    forms.push([`base64+${shift}`, Buffer.from(core)]);
    forms.push([`base64url+${shift}`, Buffer.from(core.replaceAll('+', '-').replaceAll('/', '_'))]);
  }
  forms.push(['utf-16le', Buffer.from(secret, 'utf16le')]);
  forms.push(['utf-16be', Buffer.from(secret, 'utf16le').swap16()]);
  return forms;
}

function filesUnder(dir, out = []) {
  if (!existsSync(dir)) return out;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) filesUnder(path, out);
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

/** Where in `places` ({name: Buffer | string}) any form of the secret occurs. */
function findings(secret, places) {
  const forms = secretForms(secret);
  const found = [];
  for (const [where, content] of Object.entries(places)) {
    const buf = Buffer.isBuffer(content) ? content : Buffer.from(content);
    for (const [form, pattern] of forms) if (buf.includes(pattern)) found.push(`${where} (${form})`);
  }
  return found;
}

function filePlaces(dirs, skip) {
  const places = {};
  for (const dir of dirs) {
    for (const file of filesUnder(dir)) {
      if (skip.some((s) => file.startsWith(s)) || lstatSync(file).size > 256 << 20) continue;
      try {
        places[file] = readFileSync(file);
      } catch {
        /* vanished (a journal rotated) */
      }
    }
  }
  return places;
}

function processPlaces(app) {
  const places = {};
  for (const p of app.processes()) {
    for (const what of ['cmdline', 'environ']) {
      try {
        places[`/proc/${p.pid}/${what} (${p.comm})`] = readFileSync(`/proc/${p.pid}/${what}`);
      } catch {
        /* gone */
      }
    }
  }
  return places;
}

async function pagePlaces(app) {
  const places = {};
  for (const label of ['pet', 'panel']) {
    const page = await app.page(label);
    const { html, text, storage } = await page.eval(() => ({
      html: document.documentElement.outerHTML,
      text: document.body.innerText,
      storage: JSON.stringify(Object.entries(localStorage)),
    }));
    places[`${label} page markup`] = html;
    places[`${label} page text`] = text;
    places[`${label} page storage`] = storage;
  }
  return places;
}

const keyringToken = async () => (await run('secret-tool', ['lookup', 'name', 'tidewisp_token']).catch(() => '')).trim();

test('the token is found only in the keyring (and, after "复制", on the clipboard)', { timeout: 300_000 }, async () => {
  const service = await startService({ args: ['--llm', 'none'] });
  const tools = stubTools(join(process.env.E2E_ROOT ?? '/tmp', `secrets-tools-${process.pid}`), ['ollama']);
  const app = await launchApp({ serviceUrl: service.url, env: { PATH: `${tools}:${process.env.PATH}` } });
  const skip = [service.data, tools, join(process.env.XDG_DATA_HOME ?? '/nonexistent', 'keyrings')];
  const folders = [app.dataHome, process.env.XDG_CACHE_HOME, process.env.XDG_CONFIG_HOME, process.env.HOME].filter(Boolean);
  const check = async (token, when) => {
    const found = findings(token, { log: app.stderr, ...processPlaces(app), ...(await pagePlaces(app)), ...filePlaces(folders, skip) });
    assert.deepEqual(found, [], `the token ${when}`);
  };
  try {
    const pet = await app.page('pet');
    await petClearOfPanel(app);
    const panel = await app.page('panel');
    // Sign in with the QR code read off the screen; adopt.
    await clickPet(app);
    await waitScreen(panel, 'qr');
    const approval = await waitFor(() => readQrFromScreen(app, panel, join(ARTIFACTS, 'secrets-qr.png')), { what: 'a readable QR code' });
    await approve(approval, 'secret-keeper');
    await waitScreen(panel, 'adopt');
    await waitFor(() => panel.eval(() => document.querySelectorAll('.row').length >= 1), { what: 'the adoptable pets' });
    await clickElement(app, panel, '.row');
    await waitScreen(panel, 'chat');
    const token = await waitFor(keyringToken, { what: 'the token in the keyring' });
    assert.ok(token.length >= 16, 'a real token');
    await check(token, 'after adoption');

    // A chat and a poke.
    await clickOn(app, 'panel', '.chat textarea');
    await typeText('what is my token?');
    await pressKey('Return');
    await waitFor(async () => (await bubbles(panel)).length === 2 && !(await bubbles(panel))[1].endsWith(':'), { what: 'the reply', timeout: 30000 });
    await clickOn(app, 'panel', '.chat .poke');
    await waitFor(() => pet.eval(() => !!document.querySelector('[data-view="pet"] .bubble')), { what: 'the pet reacting', timeout: 15000 }).catch(() => {});
    await check(token, 'after a chat and a poke');

    // The adopter screen: the command line holds no token, shown or copied.
    await waitFor(() => panel.eval((b) => [...document.querySelectorAll('button')].some((x) => x.textContent.trim() === b), BANNER),
      { what: 'the adopter banner', timeout: 15000 });
    await panel.eval((b) => [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === b).setAttribute('data-secrets', 'banner'), BANNER);
    await clickOn(app, 'panel', '[data-secrets="banner"]');
    await waitFor(() => panel.eval(() => !!document.querySelector('.adopter .command')), { what: 'the adopter screen' });
    await panel.eval(() => [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '复制').setAttribute('data-secrets', 'copy'));
    await clickOn(app, 'panel', '[data-secrets="copy"]');
    const copied = await waitFor(async () => {
      const text = await clipboardText().catch(() => '');
      return text.startsWith('npx ') ? text : null;
    }, { what: 'the command on the clipboard' });
    assert.deepEqual(findings(token, { clipboard: copied }), []);
    // The search sees the token where it is, and its encoded forms inside other text.
    assert.deepEqual(findings(token, { clipboard: `npx x --token ${token}` }), ['clipboard (plain)']);
    const wrapped = Buffer.from(`{"args":{"token":"${token}"}}`);
    assert.ok(findings(token, { b64: wrapped.toString('base64') }).length > 0, 'base64 inside other text is seen');
    assert.ok(findings(token, { u16: Buffer.from(wrapped.toString(), 'utf16le') }).length > 0, 'UTF-16 is seen');
    await painted(panel);
    await x11.screenshot(join(ARTIFACTS, 'secrets-adopter.png'));
    await check(token, 'on the adopter screen');

    // "退出": back to the sign-in, the keyring forgets the token, and it is nowhere else either.
    await panel.eval(() => [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '返回').setAttribute('data-secrets', 'back'));
    await clickOn(app, 'panel', '[data-secrets="back"]');
    await waitScreen(panel, 'chat');
    await clickElement(app, panel, 'button.unlink');
    await waitScreen(panel, 'qr');
    assert.equal(await keyringToken(), '', 'the keyring forgot the token');
    await check(token, 'after "退出"');
  } finally {
    await app.close();
    await service.close();
  }
});
