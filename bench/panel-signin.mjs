#!/usr/bin/env node
// How long signing in takes as the user sees it, on the real application under a virtual
// display with the reference pet service:
//   - a real click on the pet until the QR code is painted in the panel (the image loaded and
//     two display frames after the window became visible, stamped in the page);
//   - the approval of the code (the form POST) until the chat screen is painted; the account
//     has one pet, so the panel selects it at once. The sign-in poll runs every 2000 ms, so this
//     figure is mostly the wait for the next poll.
// Between rounds "退出" is clicked and the panel hidden, so every round starts from sign-in.
// Usage: BUILD_DIR=build tests/e2e/lib/with-desktop node bench/panel-signin.mjs [rounds=20]
import { resolve } from 'node:path';

process.env.TIDEWISP_BIN ??= resolve(process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { ARTIFACTS, launchApp } = await import('../tests/e2e/lib/app.mjs');
const { waitFor } = await import('../tests/e2e/lib/proc.mjs');
const { approve, signedInWithPet, startService } = await import('../tests/e2e/lib/service.mjs');
const { clickElement, clickPet, readQrFromScreen, waitScreen } = await import('../tests/e2e/lib/panel.mjs');

const rounds = Number(process.argv[2] ?? 20);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (name, xs) =>
  console.log(`${name.padEnd(40)} median ${median(xs).toFixed(0)} ms  min ${Math.min(...xs).toFixed(0)}  max ${Math.max(...xs).toFixed(0)}  (n=${xs.length})`);

/** In the page: resolves with the epoch time of the second frame after `ready()` holds while visible. */
function stampWhen(page, readySource) {
  return page.eval((src) => {
    const ready = new Function(`return (${src})`);
    window.__stamp = new Promise((done) => {
      const check = () => {
        if (document.visibilityState === 'visible' && ready()) {
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
        } else setTimeout(check, 2);
      };
      check();
    });
  }, readySource);
}
const stamped = (page) => page.eval(() => window.__stamp);

const service = await startService();
const app = await launchApp({ serviceUrl: service.url });
try {
  await signedInWithPet(service.url, { user: 'bench' });
  const pet = await app.page('pet');
  const panel = await app.page('panel');
  const hidden = async () => !(await app.geometry('panel')).viewable;
  await waitFor(hidden, { what: 'the panel hidden' });
  await waitScreen(panel, 'qr');
  await waitFor(() => panel.eval(() => document.querySelector('img.qr')?.complete === true), { what: 'the first QR code' });

  const toQr = [];
  const toChat = [];
  for (let i = 0; i < rounds; i++) {
    await stampWhen(panel, `(() => { const img = document.querySelector('img.qr'); return Boolean(img && img.complete && img.naturalWidth > 0); })()`);
    const clicked = Date.now();
    await clickPet(app);
    toQr.push((await stamped(panel)) - clicked);

    const approval = await waitFor(() => readQrFromScreen(app, panel, `${ARTIFACTS}/bench-qr.png`), { what: 'a readable QR code' });
    await stampWhen(panel, `document.querySelector('[data-view="panel"]')?.getAttribute('data-screen') === 'chat'`);
    const approved = Date.now();
    await approve(approval, 'bench');
    toChat.push((await stamped(panel)) - approved);

    console.log(`round ${i + 1}: ${toQr.at(-1).toFixed(0)} ms to the QR code, ${toChat.at(-1).toFixed(0)} ms to the chat`);
    await clickElement(app, panel, 'button.unlink');
    await waitScreen(panel, 'qr');
    await waitFor(() => panel.eval(() => document.querySelector('img.qr')?.complete === true), { what: 'a fresh QR code' });
    await panel.call('command', 'hide_panel');
    await waitFor(hidden, { what: 'the panel hidden again' });
  }
  fmt('click on the pet -> QR code painted', toQr);
  fmt('approval -> chat screen painted', toChat);
} finally {
  await app.close();
  await service.close();
}
