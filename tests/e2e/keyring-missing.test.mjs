// Signing in on a desktop without a Secret Service (no keyring daemon, none that D-Bus could
// start; see lib/with-desktop --no-keyring): the panel says so and stores nothing; once a
// keyring runs, its retry signs in, and the sign-in survives a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp } from './lib/app.mjs';
import { inOwnDesktop } from './lib/desktop.mjs';
import { run, waitFor } from './lib/proc.mjs';
import { approve, startService } from './lib/service.mjs';
import { clickElement, clickPet, painted, petClearOfPanel, readQrFromScreen, waitScreen } from './lib/panel.mjs';
import * as x11 from './lib/x11.mjs';

const shot = (name) => join(ARTIFACTS, `keyring-${name}.png`);
const MESSAGE = '无法保存登录信息：系统钥匙环不可用。请解锁或启用钥匙环后重试。';

if (inOwnDesktop('no-keyring', import.meta.url, 'signing in without a Secret Service')) {
  /** Every regular file under `dir` (none when it does not exist). */
  function filesUnder(dir) {
    const out = [];
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return out;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) out.push(...filesUnder(path));
      else if (entry.isFile()) out.push(path);
    }
    return out;
  }

  const secretsOwned = async () =>
    (await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'])).includes('true');

  async function openPanel(app) {
    await clickPet(app);
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel to show after a click on the pet' });
  }

  test('the panel names the missing keyring, stores nothing, and signs in once a keyring runs', { timeout: 240_000 }, async () => {
    assert.equal(await secretsOwned(), false, 'no Secret Service on this bus');
    const service = await startService();
    const dataHome = freshDataHome('no-keyring');
    let keyring = null;
    let app = await launchApp({ serviceUrl: service.url, dataHome });
    try {
      await app.page('pet');
      await petClearOfPanel(app);
      let panel = await app.page('panel');
      await openPanel(app);
      await waitScreen(panel, 'qr');
      const approval = await waitFor(() => readQrFromScreen(app, panel, shot('qr')), { what: 'a readable QR code on the screen' });
      await approve(approval, 'alice');
      await waitScreen(panel, 'adopt');
      await waitFor(() => panel.eval(() => document.querySelectorAll('.row').length >= 1), { what: 'the adoptable pets' });
      await clickElement(app, panel, '.row', '桃桃');

      // The token cannot be kept: the panel says so in words, with a retry.
      await waitScreen(panel, 'keyring');
      assert.equal(await panel.eval(() => document.querySelector('.keyring-text')?.textContent), MESSAGE);
      assert.equal(await panel.eval(() => document.querySelector('.keyring-retry')?.textContent.trim()), '重试');
      await painted(panel);
      await x11.screenshot(shot('message'));
      assert.equal(await panel.eval(() => localStorage.getItem('tidewisp_binding')), null, 'no binding without its token');

      // A retry while there is still no keyring keeps the message.
      await clickElement(app, panel, 'button.keyring-retry');
      await waitFor(() => panel.eval(() => !document.querySelector('.keyring-retry')?.disabled), { what: 'the retry to end' });
      assert.equal(await panel.eval(() => document.querySelector('.keyring-text')?.textContent), MESSAGE);

      // The keyring comes up (unlocked with a throw-away password); the retry signs in.
      keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { stdio: ['pipe', 'ignore', 'ignore'] });
      keyring.stdin.end(`pw-${process.pid}-${Date.now()}`);
      await waitFor(secretsOwned, { what: 'the keyring on the session bus' });
      await clickElement(app, panel, 'button.keyring-retry');
      await waitScreen(panel, 'chat');
      await waitFor(() => panel.eval(() => document.body.textContent.includes('桃桃')), { what: 'the chat of the adopted pet' });
      await painted(panel);
      await x11.screenshot(shot('signed-in'));
      const token = (await run('secret-tool', ['lookup', 'name', 'tidewisp_token'])).trim();
      assert.ok(token.length >= 20, 'the token is in the keyring');
      assert.ok(!app.stderr.includes(token), 'the log does not hold the token');

      // A restart reads it back from the keyring: still signed in.
      await app.close();
      app = await launchApp({ serviceUrl: service.url, dataHome });
      await app.page('pet');
      panel = await app.page('panel');
      await waitScreen(panel, 'chat');
      await app.close();
      app = null;

      // Nothing but the keyring (whose file is encrypted) holds the token: no file of the
      // application, none in the home or XDG directories, not the log.
      const roots = [dataHome, process.env.HOME, process.env.XDG_DATA_HOME, process.env.XDG_CONFIG_HOME, process.env.XDG_CACHE_HOME];
      const holding = roots
        .flatMap(filesUnder)
        .filter((f) => statSync(f).size < 64 << 20 && readFileSync(f).includes(token));
      assert.deepEqual(holding, [], 'no file holds the token in the clear');
    } finally {
      await app?.close();
      keyring?.kill();
      await service.close();
    }
  });
}
