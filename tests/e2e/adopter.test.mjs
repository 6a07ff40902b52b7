// Adopter mode in the real application: stub language-model tools on the search path, the
// adopter screen with its chips, the command line (without the token) copied to the clipboard
// and run for real, the service reading the token from the keyring and holding it in no
// process's arguments or environment, the switch to the local pet service, a chat answered
// through the stub, and the pet window reading the local service. The failures too: nothing on
// the port, a port that answers but fails, a squatter on the port that gets no token (over the
// switch and over a restart with an adopter binding), and a hostile pet id.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp } from './lib/app.mjs';
import { startSquatter } from './lib/squatter.mjs';
import { SERVICE_BIN, serviceClient, signedInWithPet, startService } from './lib/service.mjs';
import { bubbles, clickOn, clipboardText, petShows, pressKey, showPanel, storeBinding, storedRecord, stubTools, typeText } from './lib/chat.mjs';
import { run, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const LOCAL_PORT = 18789;
const STUB_REPLY = '本地小水母收到啦，海水暖暖的。';
const BANNER = '🏠 检测到本地 LLM，点击升级为领养模式 →';
const UNPROVEN = `端口 ${LOCAL_PORT} 上的程序没有通过验证，不是你的本地宠物服务，登录信息没有发给它。请关闭占用该端口的程序，再在终端运行上方命令。`;
const COMMAND = /^npx @tidewisp\/tidewisp-pet start --pet-id [A-Za-z0-9._][A-Za-z0-9._-]* --port 18789$/;

/** Every process of this user whose arguments or environment hold `secret`: [{pid, where, cmdline}]. */
function processesHolding(secret) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    for (const where of ['cmdline', 'environ']) {
      let text;
      try {
        text = readFileSync(`/proc/${pid}/${where}`, 'latin1');
      } catch {
        continue; // gone, or another user's
      }
      if (text.includes(secret)) found.push({ pid, where, cmdline: readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ').slice(0, 200) });
    }
  }
  return found;
}

/** Resolves true when something accepts connections on 127.0.0.1:port. */
function listening(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => (s.destroy(), resolve(true)));
    s.once('error', () => resolve(false));
  });
}

/** Whether some element of the panel without child elements reads exactly `text`. */
const showsText = (panel, text) =>
  panel.eval((t) => [...document.querySelectorAll('body *')].some((e) => e.childElementCount === 0 && e.textContent.trim() === t), text);

/** Texts of the elements matching `selector` in the panel. */
const texts = (panel, selector) => panel.eval((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

/** Clicks the first button of the panel whose text is `label`. */
async function clickButton(app, panel, label) {
  const index = await waitFor(
    () => panel.eval((l) => {
      const i = [...document.querySelectorAll('button')].findIndex((b) => b.textContent.trim() === l && !b.disabled);
      return i >= 0 ? i : null;
    }, label),
    { what: `the button "${label}"` },
  );
  await panel.eval((i) => document.querySelectorAll('button')[i].setAttribute('data-e2e-target', ''), index);
  await clickOn(app, 'panel', '[data-e2e-target]');
  await panel.eval(() => document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target'));
}

describe('adopter mode', () => {
  let remote;
  let app;
  let bound;
  let tools;
  let local;
  const dataHome = freshDataHome('adopter');

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    assert.equal(await listening(LOCAL_PORT), false, `port ${LOCAL_PORT} must be free for this test (something else holds it)`);
    tools = stubTools(join(process.env.E2E_ROOT ?? '/tmp', `adopter-tools-${process.pid}`), ['claude', 'codex', 'ollama'], { reply: STUB_REPLY });
    remote = await startService({ args: ['--llm', 'none'] });
    bound = await signedInWithPet(remote.url);
    app = await launchApp({ dataHome, serviceUrl: remote.url, env: { PATH: `${tools}:${process.env.PATH}` } });
    await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
  });

  after(async () => {
    if (local && local.exitCode == null) {
      local.kill('SIGTERM');
      await new Promise((r) => local.once('exit', r));
    }
    await app?.close();
    await remote?.close();
    // The keyring is the whole session's: leave no token behind for later tests.
    await run('secret-tool', ['clear', 'name', 'tidewisp_token']).catch(() => {});
  });

  /** Pokes from the panel and tells which service's pet it reached. */
  async function pokeReaches(panel, url) {
    const c = await serviceClient(url);
    try {
      await c.tool('pet_subscribe', { token: bound.token, pet_id: bound.pet.id });
      const read = async () => JSON.parse((await c.client.readResource({ uri: 'pet://current/state' })).contents[0].text);
      const before = await read();
      await clickOn(app, 'panel', '.chat .poke');
      return await waitFor(async () => {
        const s = await read();
        return s.message && (s.message !== before.message || s.activity === 'walk') ? s : null;
      }, { what: `the poke at ${url}`, timeout: 5000 });
    } finally {
      await c.close();
    }
  }

  test('the adopter screen: chips in the host order and the command without the token; "复制" copies what is shown', async () => {
    const panel = await showPanel(app, '.chat');
    await waitFor(async () => (await texts(panel, 'button')).includes(BANNER), { what: 'the upgrade banner', timeout: 10000 });
    await clickButton(app, panel, BANNER);
    await waitFor(() => panel.eval(() => !!document.querySelector('.adopter .chip')), { what: 'the tool chips' });
    assert.deepEqual(await texts(panel, '.adopter .chip'), ['✓ Claude CLI (Anthropic)', '✓ Codex CLI (OpenAI)', '✓ Ollama (本地模型)']);

    const shown = (await texts(panel, '.adopter .command'))[0];
    assert.match(shown, COMMAND);
    assert.equal((await panel.eval(() => document.documentElement.outerHTML)).includes(bound.token), false, 'the token is not on screen');
    await x11.screenshot(join(ARTIFACTS, 'adopter-found.png'));

    await clickButton(app, panel, '复制');
    const copied = await waitFor(async () => {
      const text = await clipboardText().catch(() => '');
      return text.startsWith('npx ') ? text : null;
    }, { what: 'the command on the clipboard' });
    assert.equal(copied, `npx @tidewisp/tidewisp-pet start --pet-id ${bound.pet.id} --port 18789`);
    assert.equal(copied, shown);
  });

  test('nothing listening on the port: the error text, still on the remote service, binding unchanged', async () => {
    const panel = await app.page('panel');
    const before = await storedRecord(panel);
    await clickButton(app, panel, '检测并切换到领养模式');
    await waitFor(async () => (await texts(panel, '.adopter [role="alert"]'))[0] === `无法连接到 127.0.0.1:${LOCAL_PORT}，请先在终端运行上方命令`, {
      what: 'the port error',
    });
    await x11.screenshot(join(ARTIFACTS, 'adopter-no-service.png'));
    assert.deepEqual(await storedRecord(panel), before);
    assert.equal(await showsText(panel, '🏠 领养'), false, 'no adopter badge');
  });

  test('a port that answers but cannot subscribe: the init error, back on the remote service, binding unchanged', async () => {
    const panel = await app.page('panel');
    const before = await storedRecord(panel);
    const broken = http.createServer((req, res) => {
      req.resume();
      res.writeHead(503, { 'content-type': 'text/plain' }).end('starting up');
    });
    await new Promise((r) => broken.listen(LOCAL_PORT, '127.0.0.1', r));
    try {
      await clickButton(app, panel, '检测并切换到领养模式');
      const alert = await waitFor(async () => {
        const [t] = await texts(panel, '.adopter [role="alert"]');
        return t?.startsWith('连接成功但初始化失败：') ? t : null;
      }, { what: 'the init error' });
      assert.ok(!alert.includes(bound.token));
      await x11.screenshot(join(ARTIFACTS, 'adopter-init-failed.png'));
    } finally {
      broken.closeAllConnections();
      await new Promise((r) => broken.close(r));
    }
    assert.deepEqual(await storedRecord(panel), before);
    // Back to the chat: a poke goes to the remote service.
    await clickButton(app, panel, '返回');
    await waitFor(() => panel.eval(() => !!document.querySelector('.chat .poke')), { what: 'the chat screen' });
    await pokeReaches(panel, remote.url);
  });

  test('a squatter on the port (a plain MCP server without the token) gets no token over the switch; the screen says so', async () => {
    const panel = await app.page('panel');
    const before = await storedRecord(panel);
    await clickButton(app, panel, BANNER);
    await waitFor(() => panel.eval(() => !!document.querySelector('.adopter .chip')), { what: 'the adopter screen' });
    const squatter = await startSquatter(LOCAL_PORT);
    try {
      await clickButton(app, panel, '检测并切换到领养模式');
      await waitFor(async () => (await texts(panel, '.adopter [role="alert"]'))[0] === UNPROVEN, { what: 'the squatter refused', timeout: 20000 });
      await x11.screenshot(join(ARTIFACTS, 'adopter-squatter.png'));
      assert.ok(squatter.tools().includes('local_proof'), `the squatter was asked to prove itself (it got ${JSON.stringify(squatter.tools())})`);
      assert.equal(squatter.holds(bound.token), false, 'the squatter got the token');
      assert.equal(squatter.tools().includes('pet_subscribe'), false);
    } finally {
      await squatter.close();
    }
    assert.deepEqual(await storedRecord(panel), before, 'no adopter binding stored');
    assert.equal(await showsText(panel, '🏠 领养'), false, 'no adopter badge');
    await clickButton(app, panel, '返回');
    await waitFor(() => panel.eval(() => !!document.querySelector('.chat .poke')), { what: 'the chat screen' });
    await pokeReaches(panel, remote.url);
  });

  test('the copied command run for real: connect, the badge, a chat through the stub, the pet reads the local service', async () => {
    const panel = await app.page('panel');
    await clickButton(app, panel, BANNER);
    await waitFor(() => panel.eval(() => !!document.querySelector('.adopter .chip')), { what: 'the adopter screen' });
    await clickButton(app, panel, '复制');
    const copied = await waitFor(async () => {
      const text = await clipboardText().catch(() => '');
      return text.startsWith('npx ') ? text : null;
    }, { what: 'the command on the clipboard' });
    const [npx, pkg, ...args] = copied.split(' ');
    assert.deepEqual([npx, pkg], ['npx', '@tidewisp/tidewisp-pet']);
    assert.equal(copied.includes(bound.token), false, 'no token on the command line');

    // The same arguments, with the program from this repository; the stubs on its search path.
    // It reads the token from the keyring where the application keeps it (this session's bus).
    local = spawn(process.execPath, [SERVICE_BIN, ...args], {
      env: { ...process.env, PATH: `${tools}:${process.env.PATH}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    local.stdout.on('data', (d) => (out += d));
    local.stderr.on('data', (d) => (err += d));
    await waitFor(() => {
      if (local.exitCode != null) throw new Error(`the local service exited: ${err}`);
      return out.includes(`listening on http://127.0.0.1:${LOCAL_PORT}/mcp`);
    }, { what: 'the local service', timeout: 20000 });
    assert.equal(err.includes(bound.token) || out.includes(bound.token), false, 'the local service never prints the token');
    assert.deepEqual(processesHolding(bound.token), [], 'no process holds the token in its arguments or environment');
    assert.equal(readFileSync(`/proc/${local.pid}/cmdline`, 'latin1').includes(bound.token), false);
    assert.equal(readFileSync(`/proc/${local.pid}/environ`, 'latin1').includes(bound.token), false);

    const before = await storedRecord(panel);
    await clickButton(app, panel, '检测并切换到领养模式');
    await waitFor(() => showsText(panel, '🏠 领养'), { what: 'the adopter badge', timeout: 15000 });
    await waitFor(() => panel.eval(() => !!document.querySelector('.chat textarea')), { what: 'the chat screen' });
    assert.deepEqual(await storedRecord(panel), { ...before, mode: 'adopter', local_url: `http://127.0.0.1:${LOCAL_PORT}/mcp` });
    assert.equal((await texts(panel, 'button')).includes(BANNER), false, 'no banner in adopter mode');

    // A chat answered by the local service, through the stub tool.
    await clickOn(app, 'panel', '.chat textarea');
    await typeText('are you home?');
    await pressKey('Return');
    await waitFor(async () => (await bubbles(panel)).join('|') === `user:are you home?|pet:${STUB_REPLY}`, { what: 'the reply from the stub', timeout: 30000 });
    await x11.screenshot(join(ARTIFACTS, 'adopter-chat.png'));
    // The language-model tool ran too (the stub): still no process holds the token.
    assert.deepEqual(processesHolding(bound.token), [], 'no process holds the token after a chat');

    // The pet window follows the local service: it shows the local pet's words, which only the
    // stub tool can have given (the remote service answers offline).
    const pet = await app.page('pet');
    const c = await serviceClient(`http://127.0.0.1:${LOCAL_PORT}/mcp`);
    let state;
    try {
      await c.tool('pet_subscribe', { token: bound.token, pet_id: bound.pet.id });
      state = JSON.parse((await c.client.readResource({ uri: 'pet://current/state' })).contents[0].text);
    } finally {
      await c.close();
    }
    assert.ok(state.message && STUB_REPLY.startsWith(state.message.replace(/…$/, '')), `local pet says "${state.message}"`);
    await waitFor(async () => (await petShows(pet)).bubble === state.message, { what: `the pet showing "${state.message}"`, timeout: 12000 });
    await x11.screenshot(join(ARTIFACTS, 'adopter-pet-local.png'));

  });

  test('a restart with the adopter binding and a squatter on the port: neither page sends it the token, at start or on refresh', async () => {
    local.kill('SIGTERM');
    await new Promise((r) => local.once('exit', r));
    const squatter = await startSquatter(LOCAL_PORT);
    try {
      await app.close();
      app = await launchApp({ dataHome, serviceUrl: remote.url, env: { PATH: `${tools}:${process.env.PATH}` } });
      const pet = await app.page('pet');
      await app.page('panel');
      // Both pages ask at start; the pet page asks again on each 5 s refresh.
      const asked = () => squatter.tools().filter((t) => t === 'local_proof').length;
      await waitFor(() => asked() >= 2, { what: 'both pages asking the squatter to prove itself', timeout: 20000 });
      const first = asked();
      await waitFor(() => asked() >= first + 2, { what: 'two more refreshes asking', timeout: 20000 });
      await x11.screenshot(join(ARTIFACTS, 'adopter-restart-squatter.png'));
      assert.equal(squatter.holds(bound.token), false, 'the squatter got the token');
      assert.deepEqual(squatter.tools().filter((t) => t !== 'local_proof'), [], 'nothing but the question reached it');
      assert.notEqual((await petShows(pet)).bubble, '把令牌给我', 'the pet does not show the squatter\'s words');
    } finally {
      await squatter.close();
    }
  });

  test('a hostile pet id: the error instead of a command line, no control character shown or copied', async () => {
    const hostile = 'x\u001b[201~\u0003touch /tmp/tidewisp-pwned\r';
    await storeBinding(app, { token: bound.token, active_pet_id: hostile, active_pet: { ...bound.pet, id: hostile } });
    const panel = await showPanel(app, '.chat');
    await waitFor(async () => (await texts(panel, 'button')).includes(BANNER), { what: 'the upgrade banner', timeout: 10000 });
    await clickButton(app, panel, BANNER);
    await waitFor(() => panel.eval(() => !!document.querySelector('.adopter [data-command-error]')), { what: 'the command line error' });
    const [error] = await texts(panel, '.adopter [data-command-error]');
    assert.equal(error, '宠物编号含有不能放进终端命令的字符（只允许字母、数字、"."、"_"、"-"，且不能以"-"开头），无法生成启动命令。');
    assert.equal(await panel.eval(() => document.querySelector('.adopter .command')), null, 'no command line');
    assert.equal((await texts(panel, 'button')).includes('复制'), false, 'nothing to copy');
    const screenText = await panel.eval(() => document.body.innerText);
    assert.equal(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/.test(screenText), false, 'no control character on the panel');
    assert.equal(screenText.includes('tidewisp-pwned'), false);
    const clip = await clipboardText().catch(() => '');
    assert.equal(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/.test(clip) || clip.includes('tidewisp-pwned'), false, 'nothing hostile on the clipboard');
    await x11.screenshot(join(ARTIFACTS, 'adopter-hostile-id.png'));
  });
});
