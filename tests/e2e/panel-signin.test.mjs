// Signing in from the panel with the reference pet service, by real clicks: the QR code read off
// the screen, adopting a pet, a restart that keeps the binding, "退出", and the browser sign-in
// through the desktop's default handler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp } from './lib/app.mjs';
import { approve, serviceClient, startService } from './lib/service.mjs';
import { run, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';
import { clickElement, clickPet, painted, petClearOfPanel, petGlow, readQrFromScreen, recordingBrowser, waitScreen } from './lib/panel.mjs';

mkdirSync(ARTIFACTS, { recursive: true });
const shot = (name) => join(ARTIFACTS, `panel-${name}.png`);

/** Every file under a directory. */
function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path));
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

async function keyringToken() {
  return (await run('secret-tool', ['lookup', 'name', 'tidewisp_token']).catch(() => '')).trim();
}

/** Opens the panel by clicking the pet, as a user does. */
async function openPanel(app) {
  await clickPet(app);
  await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel to show after a click on the pet' });
}

/** The glow leans to the pet's colour: the pink "桃桃" has more red than green, the default cyan less. */
const pinkish = ([r, g]) => r - g > 4;
const cyanish = ([r, g, b]) => g - r > 20 && b - r > 20;
/** The pet window's glow satisfies `ok` within a while, seen over the desktop with the panel closed. */
async function petColour(app, panel, name, ok) {
  if ((await app.geometry('panel')).viewable) {
    await clickElement(app, panel, 'button.close');
    await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel closed' });
  }
  return waitFor(async () => {
    const glow = await petGlow(app, shot(`pet-${name.replace(/[^a-z]+/g, '-')}`));
    return glow && ok(glow);
  }, { what: `the pet window ${name}`, timeout: 20000 });
}

test('QR sign-in, adoption, restart, "退出" and browser sign-in, by real clicks', { timeout: 240_000 }, async () => {
  const service = await startService();
  const dataHome = freshDataHome('signin');
  const browser = recordingBrowser(dataHome);
  const env = { XDG_CONFIG_HOME: browser.config };
  let app = await launchApp({ serviceUrl: service.url, dataHome, env });
  try {
    let pet = await app.page('pet');
    await petClearOfPanel(app);
    let panel = await app.page('panel');
    await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel hidden at start' });
    const defaultGlow = await waitFor(() => petGlow(app, shot('pet-default')), { what: 'the pet drawn' });
    assert.ok(cyanish(defaultGlow), `the unbound pet glows in its default cyan: ${defaultGlow}`);

    // The click on the pet opens the panel on the QR sign-in; the code on the screen leads to
    // the service's approval page.
    await openPanel(app);
    await waitScreen(panel, 'qr');
    const approval = await waitFor(() => readQrFromScreen(app, panel, shot('qr')), { what: 'a readable QR code on the screen' });
    assert.match(approval, new RegExp(`^${service.origin}/approve/[^/]+$`));
    await approve(approval, 'alice');

    // A new account adopts: the list of the service's pets, then the chat.
    await waitScreen(panel, 'adopt');
    await waitFor(() => panel.eval(() => document.querySelectorAll('.row').length >= 2), { what: 'the adoptable pets' });
    await painted(panel);
    await x11.screenshot(shot('adopt'));
    assert.equal(await panel.eval(() => document.querySelector('.heading')?.textContent), '选择要领养的宠物');
    await clickElement(app, panel, '.row', '桃桃');
    await waitScreen(panel, 'chat');
    await waitFor(() => panel.eval(() => document.body.textContent.includes('桃桃')), { what: 'the chat of the adopted pet' });
    await waitFor(async () => (await panel.eval(() => document.querySelector('button.unlink')?.textContent)) === '退出', { what: '"退出"' });
    await painted(panel);
    await x11.screenshot(shot('chat'));
    await petColour(app, panel, "in the adopted pet's colour", pinkish);

    // The token lives in the keyring only.
    const token = await keyringToken();
    assert.ok(token.length >= 20, 'the token is in the keyring');
    const holding = filesUnder(app.dataDir).filter((f) => statSync(f).size < 64 << 20 && readFileSync(f).includes(token));
    assert.deepEqual(holding, [], 'no file of the application holds the token');
    assert.ok(!app.stderr.includes(token), 'the log does not hold the token');

    // A restart keeps the binding: the panel opens on the chat.
    await app.close();
    app = await launchApp({ serviceUrl: service.url, dataHome, env });
    pet = await app.page('pet');
    await petClearOfPanel(app);
    panel = await app.page('panel');
    await waitScreen(panel, 'chat');
    await openPanel(app);
    await waitFor(() => panel.eval(() => document.body.textContent.includes('桃桃')), { what: 'the chat after a restart' });
    const holdingAfter = filesUnder(app.dataDir).filter((f) => statSync(f).size < 64 << 20 && readFileSync(f).includes(token));
    assert.deepEqual(holdingAfter, []);

    // "退出" returns to the sign-in, forgets the token and gives the pet its default look.
    await clickElement(app, panel, 'button.unlink');
    await waitScreen(panel, 'qr');
    assert.equal(await keyringToken(), '');
    await petColour(app, panel, 'back to its default look', cyanish);

    // A second pet for alice, adopted elsewhere; the browser sign-in then offers both.
    const c = await serviceClient(service.url);
    try {
      const session = crypto.randomUUID();
      const { auth_url } = await c.tool('auth_google_start', { session_id: session });
      await approve(auth_url, 'alice');
      const { token: other } = await c.tool('auth_google_poll', { session_id: session });
      await c.tool('pet_adopt', { token: other, pet_id: 'kiri', device_id: 'elsewhere' });
    } finally {
      await c.close();
    }
    await openPanel(app);
    await clickElement(app, panel, 'button.tab', 'Google 登录');
    await clickElement(app, panel, 'button.google');
    const opened = await waitFor(() => browser.opened().at(-1), { what: 'the default browser to be started' });
    assert.match(opened, new RegExp(`^${service.origin}/google/[0-9a-f-]{36}$`));
    await waitFor(() => panel.eval(() => document.body.textContent.includes('已在浏览器打开 Google 登录')), { what: 'the waiting view' });
    await painted(panel);
    await x11.screenshot(shot('google-waiting'));
    await approve(opened, 'alice');
    await waitScreen(panel, 'select');
    await waitFor(() => panel.eval(() => document.querySelectorAll('.row').length === 2), { what: 'both pets' });
    await painted(panel);
    await x11.screenshot(shot('select'));
    await clickElement(app, panel, '.row', '基里');
    await waitScreen(panel, 'chat');
    await waitFor(() => panel.eval(() => document.body.textContent.includes('基里')), { what: 'the chat of the chosen pet' });
    assert.ok(!app.stderr.includes(token));
  } finally {
    await app.close();
    await service.close();
  }
});
