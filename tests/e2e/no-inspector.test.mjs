// The built program opens no inspector: the engine would start its inspector servers from the
// environment, and only a development build (scripts/dev --inspector) may ask for one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { startPlain } from './lib/app.mjs';
import { freePort, sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

test('no inspector server, whatever the environment asks for', async () => {
  const [http, native] = [await freePort(), await freePort()];
  const app = await startPlain({
    env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${http}`, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${native}` },
  });
  try {
    const wid = await x11.findWindow(app.pid, 'pet', { timeout: 30000 });
    await waitFor(async () => (await x11.geometry(wid)).viewable, { what: 'the pet window on screen' });
    // The servers would start with the engine's first context, long before the window shows.
    await sleep(1000);
    assert.equal(await listening(http), false, `an inspector listens on ${http}`);
    assert.equal(await listening(native), false, `an inspector listens on ${native}`);
  } finally {
    const exit = await app.close();
    assert.deepEqual(exit, { code: 0, signal: null }, app.stderr());
  }
});
