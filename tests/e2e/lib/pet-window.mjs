// The pet window's X properties as the program configures them, checked the same way by every
// test that starts it.
import assert from 'node:assert/strict';
import { run, waitFor } from './proc.mjs';
import * as x11 from './x11.mjs';

/**
 * Waits for the pet window `wid` to be mapped and checks it before its page moves it: at 100,100
 * with 160 x 200 logical pixels, above other windows, out of the task bar, without a frame, not
 * resizable, with the built-in 32 x 32 icon. Resolves with its first geometry.
 */
export async function checkPetWindowAsConfigured(wid, scale = 1) {
  const first = await waitFor(async () => {
    const g = await x11.geometry(wid);
    return g.viewable ? g : null;
  }, { interval: 10, what: 'the pet window to be mapped' });
  assert.deepEqual(
    { x: first.x, y: first.y, width: first.width, height: first.height },
    { x: 100 * scale, y: 100 * scale, width: 160 * scale, height: 200 * scale },
  );
  const state = await x11.netWmState(wid);
  assert.ok(state.includes('_NET_WM_STATE_ABOVE'), `keep-above: ${state}`);
  assert.ok(state.includes('_NET_WM_STATE_SKIP_TASKBAR'), `not in the taskbar: ${state}`);
  assert.ok(await x11.undecorated(wid), 'asks for no decorations');
  const extents = await x11.frameExtents(wid);
  if (extents) assert.deepEqual(extents, [0, 0, 0, 0], 'the window manager drew no frame');
  // Not resizable: minimum and maximum size are the configured size.
  const hints = await run('xprop', ['-id', String(wid), 'WM_NORMAL_HINTS']);
  const size = `${160 * scale} by ${200 * scale}`;
  assert.match(hints, new RegExp(`minimum size: ${size}`));
  assert.match(hints, new RegExp(`maximum size: ${size}`));
  // Its icon is the built-in 32 x 32 image.
  assert.match(await run('xprop', ['-id', String(wid), '_NET_WM_ICON']), /Icon \(32 x 32\)/);
  return first;
}
