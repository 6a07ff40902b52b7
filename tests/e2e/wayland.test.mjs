// The pet in a Wayland session, through XWayland: weston's headless back end with its XWayland
// module (lib/with-desktop --weston). The pet window appears, shows the desktop through its
// transparent parts, and toggling the panel shows it. Where weston puts the pet and which window
// states it keeps are reported in the test's diagnostics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, launchApp } from './lib/app.mjs';
import { inOwnDesktop } from './lib/desktop.mjs';
import { run, sleep, waitFor } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

if (inOwnDesktop('weston', import.meta.url, 'a Wayland session through XWayland')) {
  /** The compositor's own screenshot (the X server of XWayland sees no other clients), as RGB. */
  async function westonShot(name) {
    const dir = process.env.E2E_ROOT;
    const before = new Set(readdirSync(dir));
    await run('weston-screenshooter', [], { cwd: dir });
    const file = readdirSync(dir).find((f) => f.endsWith('.png') && !before.has(f));
    const keep = join(ARTIFACTS, `wayland-${name}.png`);
    copyFileSync(join(dir, file), keep);
    return keep;
  }

  /** The grey levels of a 24 x 24 patch of a PNG. */
  async function patch(file, x, y) {
    const out = await run('convert', [file, '-crop', `24x24+${x}+${y}`, '-colorspace', 'gray', '-depth', '8', 'txt:-']);
    return out.split('\n').slice(1).map((line) => /\((\d+)/.exec(line)).filter(Boolean).map((m) => Number(m[1]));
  }

  function correlation(a, b) {
    const n = Math.min(a.length, b.length);
    const mean = (v) => v.slice(0, n).reduce((s, x) => s + x, 0) / n;
    const [ma, mb] = [mean(a), mean(b)];
    let [sab, saa, sbb] = [0, 0, 0];
    for (let i = 0; i < n; i++) {
      sab += (a[i] - ma) * (b[i] - mb);
      saa += (a[i] - ma) ** 2;
      sbb += (b[i] - mb) ** 2;
    }
    return saa > 0 && sbb > 0 ? sab / Math.sqrt(saa * sbb) : 0;
  }

  /** One pixel [r, g, b] of a PNG. */
  async function pixel(file, x, y) {
    const out = await run('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
    const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1]);
    return m.slice(1, 4).map(Number);
  }

  test('the pet window appears, transparent, and the panel opens', { timeout: 180_000 }, async (t) => {
    const desktop = await westonShot('desktop');
    const app = await launchApp({});
    try {
      await app.page('pet');
      const wid = await app.xwindow('pet');
      // weston's window manager places the windows of X clients itself: where the pet ends is
      // reported, not asserted.
      const g = await waitFor(async () => {
        const now = await x11.geometry(wid);
        return now.viewable ? now : null;
      }, { what: 'the pet window shown' });
      await sleep(1000);
      Object.assign(g, await x11.geometry(wid));
      const state = await x11.netWmState(wid);
      t.diagnostic(`pet ${JSON.stringify(g)} _NET_WM_STATE ${state.join(' ')}`);
      // weston's window manager supports neither "above" nor "skip task bar" (it has no task
      // bar), so GTK sets neither state there: reported, not asserted.
      t.diagnostic(`weston placed the pet at (${g.x}, ${g.y}); asked for (560, 520)`);
      // The panel window starts visible until its page, loaded after the pet's, hides it.
      await waitFor(async () => !(await app.geometry('panel')).viewable, { what: 'the panel hidden by its page', timeout: 20000 });
      await sleep(1500);
      const shown = await westonShot('pet');
      // The window's corners are transparent: the desktop's pattern shows there. weston lays a
      // faint light tint over the windows of X clients, so the pattern is judged, not the values:
      // the corner patches follow the desktop's closely (correlation of their grey levels).
      for (const [dx, dy] of [[2, 2], [134, 2], [2, 174], [134, 174]]) {
        const [a, b] = [await patch(shown, g.x + dx, g.y + dy), await patch(desktop, g.x + dx, g.y + dy)];
        const r = correlation(a, b);
        t.diagnostic(`corner (${dx}, ${dy}): correlation with the desktop ${r.toFixed(3)}`);
        assert.ok(r > 0.9, `the desktop shows through at (${dx}, ${dy}) of the pet: correlation ${r}`);
      }
      // ...and the creature is drawn in its middle.
      assert.notDeepEqual(await pixel(shown, g.x + 80, g.y + 110), await pixel(desktop, g.x + 80, g.y + 110), 'the creature is drawn');

      // weston's headless back end has no input device: XTEST motion there ends XWayland, so
      // the pet's click is sent as the command a click sends.
      const toggled = await (await app.page('pet')).call('command', 'toggle_panel');
      assert.equal(toggled.ok, true);
      const panel = await waitFor(async () => {
        const p = await app.geometry('panel');
        return p.viewable ? p : null;
      }, { what: 'the panel after a click on the pet', timeout: 10000 });
      t.diagnostic(`panel ${JSON.stringify(panel)}`);
      await sleep(1000);
      await westonShot('panel');
    } finally {
      await app.close();
    }
  });
}
