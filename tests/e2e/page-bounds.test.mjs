// The pages' bounds in the real application, as a hostile page would test them: no frame but a
// page's own main frame reaches the host, whatever kind of frame; a page reaches no other place
// (a fetch, an image, a WebSocket, a beacon to another loopback port arrive nowhere); the HTTP
// facility follows no redirect to another port; the opener refuses URLs that disguise their host
// or attach a file; a target=_blank link to file: is stopped without ending the web process; and
// the sign-in screen shows a QR code only from a data: image and opens only the service's https
// pages, whatever the service names.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, freshDataHome, launchApp } from './lib/app.mjs';
import { CASES, startHostileService } from './lib/hostile-service.mjs';
import { clickElement, clickPet, painted, petClearOfPanel, recordingBrowser, waitScreen } from './lib/panel.mjs';
import { startService } from './lib/service.mjs';
import { sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const FRAME_REFUSAL = "[forbidden] refused: the call did not come from the main frame of one of the application's own pages";

/**
 * A loopback listener that counts every connection made to it and answers each with a little
 * HTTP (a redirect to `redirectTo` when given, else 200), so a request that got through is seen.
 */
async function countingListener({ redirectTo } = {}) {
  const seen = [];
  const server = createServer((socket) => {
    seen.push(Date.now());
    socket.once('data', () => {
      const head = redirectTo
        ? `HTTP/1.1 307 Temporary Redirect\r\nLocation: ${redirectTo}\r\nContent-Length: 0\r\n`
        : 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\n';
      socket.end(`${head}Connection: close\r\n\r\n${redirectTo ? '' : 'ok'}`);
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return { port, base: `http://127.0.0.1:${port}`, connections: () => seen.length, close: () => new Promise((r) => server.close(r)) };
}

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};

describe('the bounds of the pages', () => {
  let app;
  let desktop;

  before(async () => {
    const dataHome = freshDataHome('bounds');
    // Default handlers for web and mail links (and file:) that record what they were asked to open.
    desktop = recordingBrowser(dataHome, { schemes: ['http', 'https', 'mailto', 'file'] });
    app = await launchApp({ dataHome, env: { XDG_CONFIG_HOME: desktop.config } });
  });
  after(async () => {
    await app?.close();
  });

  test('no frame but the page itself reaches the host, whatever kind of frame', async () => {
    const panel = await app.page('panel');
    const store = (args) => ({ store: 'device.json', ...args });
    ok(await panel.call('facility', 'store.set', store({ key: 'bounds', value: 'untouched' })));
    const panelShown = async () => (await app.geometry('panel')).viewable;
    assert.equal(await panelShown(), false, 'the panel starts hidden');

    // What a hostile frame asks for: the token, a write, a window shown.
    const attempts = [
      ['facility', 'credentials.get', { name: 'tidewisp_token' }],
      ['facility', 'store.set', store({ key: 'bounds', value: 'written by a frame' })],
      ['command', 'toggle_panel', {}],
      ['app', 'ready', {}],
    ];
    const kinds = [
      { kind: 'srcdoc', origin: 'tidewisp://localhost' },
      { kind: 'sandboxed srcdoc', origin: 'null' },
      { kind: 'about:blank', origin: 'tidewisp://localhost' },
      { kind: 'sandboxed about:blank', origin: 'null' },
      // Blocked by the policy's frame-src: the frame stays an empty document of the page's own.
      { kind: 'data:', origin: 'tidewisp://localhost', href: 'about:blank' },
      // The engine gives a blob: frame that the policy blocks no document at all.
      { kind: 'blob:', none: true },
    ];
    const seen = [];
    for (const k of kinds) {
      const made = await panel.eval((kind) => {
        for (const old of document.querySelectorAll('iframe')) old.remove();
        const f = document.createElement('iframe');
        if (kind.startsWith('sandboxed')) f.setAttribute('sandbox', 'allow-scripts');
        if (kind.endsWith('srcdoc')) f.srcdoc = '<p>frame</p>';
        if (kind === 'data:') f.src = 'data:text/html,<p>frame</p>';
        if (kind === 'blob:') f.src = URL.createObjectURL(new Blob(['<p>frame</p>'], { type: 'text/html' }));
        document.body.append(f);
        return new Promise((done) => setTimeout(() => done(window.frames.length), 700));
      }, k.kind);
      if (k.none) {
        assert.equal(made, 0, `${k.kind}: no document of it runs`);
        seen.push(`${k.kind}: no frame`);
        continue;
      }
      assert.equal(made, 1, k.kind);
      const inside = await panel.evalInFrame(0, () => ({
        href: location.href,
        origin: String(self.origin),
        bridge: typeof window.webkit?.messageHandlers?.tidewisp?.postMessage,
      }));
      // The engine gives every frame the message handler: only the host can tell the frames apart.
      assert.equal(inside.bridge, 'function', `${k.kind}: the frame has the engine's handler`);
      assert.equal(inside.origin, k.origin, k.kind);
      if (k.href) assert.equal(inside.href, k.href, k.kind);
      for (const [kind, name, args] of attempts) {
        const answer = await panel.evalInFrame(
          0,
          (kd, n, a) =>
            window.webkit.messageHandlers.tidewisp
              .postMessage({ kind: kd, name: n, args: a })
              .then((value) => ({ answered: value }), (e) => ({ refused: String(e?.message ?? e) })),
          kind,
          name,
          args,
        );
        assert.deepEqual(answer, { refused: FRAME_REFUSAL }, `${k.kind}: ${kind} ${name}`);
      }
      seen.push(`${k.kind}: ${inside.href} (origin ${inside.origin}) refused`);
    }
    console.log(seen.join('\n'));

    // A frame that tries to run a script of its own runs none (the page's policy holds in it),
    // so it cannot reach for the page's bridge either.
    const ran = await panel.eval(() => {
      for (const old of document.querySelectorAll('iframe')) old.remove();
      window.__frameRan = false;
      const f = document.createElement('iframe');
      f.srcdoc = '<script>parent.__frameRan = true</script><img src="x:" onerror="parent.__frameRan = true">';
      document.body.append(f);
      return new Promise((done) => setTimeout(() => done(window.__frameRan), 700));
    });
    assert.equal(ran, false, 'no script ran in the frame');

    // The engine's own postMessage, taken from a same-origin frame and called on the page's
    // handler, goes past the seal: refused, even though the handler is the page's.
    const bare = await panel.eval(() => {
      for (const old of document.querySelectorAll('iframe')) old.remove();
      const f = document.createElement('iframe');
      document.body.append(f);
      const own = window.webkit.messageHandlers.tidewisp;
      const engines = Object.getPrototypeOf(f.contentWindow.webkit.messageHandlers.tidewisp).postMessage;
      return engines
        .call(own, { kind: 'app', name: 'name', args: {} })
        .then((v) => ({ answered: v }), (e) => ({ refused: String(e?.message ?? e) }));
    });
    assert.deepEqual(bare, { refused: FRAME_REFUSAL });

    // The seal does not hang on any one wrapper object: after the engine has collected its
    // garbage, the page's own calls still carry it.
    await panel.eval(() => {
      for (const old of document.querySelectorAll('iframe')) old.remove();
      let keep = 0;
      for (let i = 0; i < 400; i++) keep += new Uint8Array(1 << 20).length;
      return keep;
    });

    // None of it had an effect; the page itself is still answered.
    assert.equal(ok(await panel.call('facility', 'store.get', store({ key: 'bounds' }))), 'untouched');
    assert.equal(await panelShown(), false, 'no frame showed the panel');
    await panel.eval(() => {
      for (const old of document.querySelectorAll('iframe')) old.remove();
    });
  });

  test('a page reaches nothing but its own origin: no fetch, image, WebSocket or beacon leaves it', async () => {
    const listener = await countingListener();
    try {
      for (const label of ['panel', 'pet']) {
        const page = await app.page(label);
        const outcome = await page.eval(async (base) => {
          const violations = [];
          const onViolation = (e) => violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
          document.addEventListener('securitypolicyviolation', onViolation);
          const tried = {};
          tried.fetch = await fetch(`${base}/fetch`, { method: 'POST', body: 'x', mode: 'no-cors' }).then(() => 'answered', (e) => `failed: ${e.name}`);
          tried.image = await new Promise((done) => {
            const img = new Image();
            img.onload = () => done('loaded');
            img.onerror = () => done('failed');
            img.src = `${base}/image.png`;
          });
          tried.websocket = await new Promise((done) => {
            try {
              const ws = new WebSocket(`${base.replace('http:', 'ws:')}/socket`);
              ws.onopen = () => done('open');
              ws.onerror = () => done('failed');
            } catch (e) {
              done(`threw: ${e.name}`);
            }
          });
          try {
            tried.beacon = navigator.sendBeacon(`${base}/beacon`, 'x') ? 'queued' : 'refused';
          } catch (e) {
            tried.beacon = `threw: ${e.name}`;
          }
          // A data: image is what the page may show (the QR code is one).
          tried.dataImage = await new Promise((done) => {
            const img = new Image();
            img.onload = () => done('loaded');
            img.onerror = () => done('failed');
            img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
          });
          await new Promise((r) => setTimeout(r, 1500));
          document.removeEventListener('securitypolicyviolation', onViolation);
          return { tried, violations: violations.sort() };
        }, listener.base);
        assert.equal(listener.connections(), 0, `${label}: nothing reached the listener (${JSON.stringify(outcome)})`);
        assert.equal(outcome.tried.fetch, 'failed: TypeError', label);
        assert.equal(outcome.tried.image, 'failed', label);
        assert.notEqual(outcome.tried.websocket, 'open', label);
        assert.equal(outcome.tried.dataImage, 'loaded', `${label}: a data: image still shows`);
        for (const directive of ['connect-src', 'img-src'])
          assert.ok(outcome.violations.some((v) => v.startsWith(directive)), `${label}: ${directive} in ${outcome.violations}`);
        console.log(`${label}: ${JSON.stringify(outcome.tried)}; ${outcome.violations.join(', ')}`);
      }
      // The listener itself answers: the test would have seen a request that got through.
      assert.equal(await (await fetch(`${listener.base}/control`)).text(), 'ok');
      assert.equal(listener.connections(), 1);
    } finally {
      await listener.close();
    }
  });

  test('the HTTP facility follows no redirect to another port', async () => {
    const other = await countingListener();
    const service = await countingListener({ redirectTo: `${other.base}/steal` });
    try {
      const panel = await app.page('panel');
      for (const method of ['POST', 'GET']) {
        const r = await panel.call('facility', 'http.send', {
          id: `redirect-${method}`,
          method,
          url: `${service.base}/mcp`,
          headers: { 'content-type': 'application/json' },
          body: method === 'POST' ? Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping"}').toString('base64') : null,
        });
        assert.equal(r.ok, false, method);
        assert.equal(
          r.error,
          `[out_of_scope] redirect refused: ${other.base}/steal is not on the origin of the request (${service.base}); ` +
            'redirects are followed only to the same scheme, host and port',
        );
      }
      assert.equal(service.connections(), 2);
      assert.equal(other.connections(), 0, 'nothing reached the other port');
    } finally {
      await service.close();
      await other.close();
    }
  });

  test('the opener refuses a URL with a user name or password and a mailto: that attaches a file', async () => {
    const panel = await app.page('panel');
    for (const [url, reason] of [
      ['mailto:someone@example.com?attach=/etc/passwd', 'it asks the mail program to attach a file ("attach")'],
      ['mailto:someone@example.com?subject=x&ATTACHMENT=%2Fetc%2Fpasswd', 'it asks the mail program to attach a file ("attachment")'],
      ['https://user:pass@accounts.example.test/', 'it carries a user name or password'],
      ['https://example.com@127.0.0.1:18789/', 'it carries a user name or password'],
    ]) {
      const r = await panel.call('facility', 'opener.open_url', { url });
      assert.equal(r.ok, false, url);
      assert.equal(r.error, `[out_of_scope] refused facility "opener.open_url": URL not allowed by the URL opener: ${url} (${reason})`);
    }
    // The recording handler works: what is allowed reaches it, and only that.
    ok(await panel.call('facility', 'opener.open_url', { url: 'https://example.com/allowed' }));
    await waitFor(() => desktop.opened().length > 0, { what: 'the default handler' });
    await sleep(500);
    assert.deepEqual(desktop.opened(), ['https://example.com/allowed']);
  });

  test('a target=_blank link to file: is stopped before the engine, and the web process lives', async () => {
    const panel = await app.page('panel');
    const pet = await app.page('pet');
    ok(await panel.call('window', 'show'));
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel shown' });
    await panel.eval(() => {
      window.__bounds = 'still here';
      window.__clicks = [];
      const a = document.createElement('a');
      a.id = 'bounds-link';
      a.textContent = 'file';
      a.href = 'file:///etc/passwd';
      a.target = '_blank';
      a.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:block;background:rgba(0,0,0,0.01)';
      document.body.append(a);
      for (const type of ['click', 'auxclick']) window.addEventListener(type, (e) => window.__clicks.push(`${type} ${e.button} ${e.defaultPrevented}`));
    });
    await pet.eval(() => (window.__bounds = 'still here'));
    const g = await app.geometry('panel');
    await x11.moveMouse(g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2));
    const launchedBefore = desktop.opened().length;
    // A plain click, one with Super held (which the engine, left alone, also followed into the
    // crash) and a middle click.
    for (const [keys, button] of [[[], 1], [['super'], 1], [[], 2]]) {
      for (const k of keys) await x11.xdotool('keydown', k);
      await x11.xdotool('click', button);
      for (const k of keys) await x11.xdotool('keyup', k);
      await sleep(1500);
    }
    assert.deepEqual(await panel.eval(() => window.__clicks), ['click 0 true', 'click 0 true', 'auxclick 1 true']);
    // Both pages share the web process: neither was reloaded, and the host saw no crash.
    assert.equal(await panel.eval(() => `${window.__bounds} ${location.href}`), 'still here tidewisp://localhost/');
    assert.equal(await pet.eval(() => window.__bounds), 'still here');
    assert.doesNotMatch(app.stderr, /web process ended unexpectedly/);
    assert.equal(desktop.opened().length, launchedBefore, 'nothing was handed to the desktop');
    await panel.eval(() => document.getElementById('bounds-link').remove());
  });
});

describe('what the sign-in screen takes from the service', () => {
  let service;
  let hostile;
  let listener;
  let app;
  let browser;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    listener = await countingListener();
    const answer = (res, m, result) =>
      res
        .writeHead(200, { 'content-type': 'application/json' })
        .end(JSON.stringify({ jsonrpc: '2.0', id: m.id, result: { content: [{ type: 'text', text: JSON.stringify(result) }] } }));
    // A QR image on another loopback port (a device on the LAN would do as well), and a
    // "sign-in page" that asks the mail program to attach a file.
    CASES['qr-elsewhere'] = (res, m) => answer(res, m, { qr_image_url: `${listener.base}/qr.png`, scene_id: 'scene-x', expires_in: 120 });
    CASES['google-mailto'] = (res, m) => answer(res, m, { auth_url: 'mailto:someone@example.com?attach=/etc/passwd' });
    service = await startService();
    hostile = await startHostileService(service.url);
    const dataHome = freshDataHome('bounds-signin');
    browser = recordingBrowser(dataHome, { schemes: ['http', 'https', 'mailto'] });
    app = await launchApp({ serviceUrl: hostile.url, dataHome, env: { XDG_CONFIG_HOME: browser.config } });
  });
  after(async () => {
    await app?.close();
    await hostile?.close();
    await service?.close();
    await listener?.close();
    delete CASES['qr-elsewhere'];
    delete CASES['google-mailto'];
  });

  test('a QR image from elsewhere is never loaded and a mailto: "sign-in page" never opened: the screen says why', async () => {
    await app.page('pet');
    await petClearOfPanel(app);
    const panel = await app.page('panel');
    await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel hidden at start' });
    await clickPet(app);
    await waitFor(async () => (await app.geometry('panel')).viewable, { what: 'the panel shown' });
    await waitScreen(panel, 'qr');
    // The screen made its first code at start; a click on its tab asks for a new one.
    hostile.queue('qr-elsewhere');
    await clickElement(app, panel, 'button.tab', '微信登录');
    const qrError = "获取二维码失败：the service's QR code is not a data: image (http:)";
    await waitFor(() => panel.eval(() => document.querySelector('.error')?.textContent ?? null).then((t) => t === qrError), {
      what: 'the QR error',
    });
    assert.equal(await panel.eval(() => document.querySelectorAll('img').length), 0, 'no image element');
    await painted(panel);
    await x11.screenshot(join(ARTIFACTS, 'page-bounds-qr-elsewhere.png'));

    await clickElement(app, panel, 'button.tab', 'Google 登录');
    await waitFor(() => panel.eval(() => document.body.textContent.includes('Sign in with Google')), { what: 'the Google button' });
    hostile.queue('google-mailto');
    await clickElement(app, panel, 'button', 'Sign in with Google');
    const googleError = 'Google 登录失败：the sign-in page the service named is not an https page (mailto:)';
    await waitFor(() => panel.eval(() => document.querySelector('.error')?.textContent ?? null).then((t) => t === googleError), {
      what: 'the Google error',
    });
    await painted(panel);
    await x11.screenshot(join(ARTIFACTS, 'page-bounds-google-mailto.png'));
    assert.deepEqual(hostile.answers.map((a) => a.case), ['qr-elsewhere', 'google-mailto']);
    await sleep(1000);
    assert.deepEqual(browser.opened(), [], 'nothing was handed to the desktop');
    assert.equal(listener.connections(), 0, 'nothing fetched the QR image');
  });
});
