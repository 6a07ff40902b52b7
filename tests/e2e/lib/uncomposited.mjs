// Run by desktop.test.mjs inside a desktop of its own without a compositor
// (WITH_DESKTOP_NO_COMPOSITOR=1): the pet window over a patterned backdrop must show the
// backdrop around the creature, not a black box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, launchApp } from './app.mjs';
import { run, sleep, waitFor } from './proc.mjs';
import * as x11 from './x11.mjs';

test('without a compositor the desktop shows around the creature', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  const pattern = join(process.env.E2E_ROOT ?? '/tmp', 'backdrop-checker.png');
  // Light grey and white squares with a coloured diagonal band: black nowhere.
  await run('convert', ['-size', '800x600', 'tile:pattern:checkerboard', '(', '-size', '800x600', '-define',
    'gradient:angle=45', 'gradient:#f0c040-#40c0f0', ')', '-compose', 'multiply', '-composite', pattern]);
  const under = await x11.backdrop(pattern, { x: 0, y: 0, width: 800, height: 600, image: true });
  await sleep(500);
  // The desktop as it is without the pet (the window manager's frame shifts the picture).
  const bare = await x11.screenshot(join(process.env.E2E_ROOT ?? '/tmp', 'desktop-bare.png'));
  const app = await launchApp();
  try {
    const pet = await app.page('pet');
    await pet.call('command', 'move_pet_window', { x: 320, y: 200 });
    const wid = await app.xwindow('pet');
    const g = await waitFor(async () => {
      const now = await x11.geometry(wid);
      return now.x === 320 && now.y === 200 && now.viewable ? now : null;
    }, { what: 'the pet at its place' });
    assert.match(app.stderr, /the screen is not composited \(no compositing manager runs\).*cut to the outline/);
    await x11.moveMouse(790, 590);
    // The outline follows the page a few times a second.
    await sleep(1500);
    const shot = await x11.screenshot(join(ARTIFACTS, 'desktop-no-compositor.png'));
    const seen = await x11.region(shot, g.x, g.y, g.width, g.height);
    const backdrop = await x11.region(bare, g.x, g.y, g.width, g.height);
    const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
    let shows = 0;
    let black = 0;
    let drawn = 0;
    for (let y = 0; y < g.height; y++) {
      for (let x = 0; x < g.width; x++) {
        const p = seen.at(x, y);
        if (same(p, backdrop.at(x, y))) shows++;
        else drawn++;
        if (p[0] + p[1] + p[2] < 40) black++;
      }
    }
    const area = g.width * g.height;
    // The corners and the edges' middles are desktop; the creature is drawn; little is black.
    for (const [x, y] of [[1, 1], [g.width - 2, 1], [1, g.height - 2], [g.width - 2, g.height - 2], [1, g.height >> 1]]) {
      assert.ok(same(seen.at(x, y), backdrop.at(x, y)), `pixel ${x},${y} shows the desktop: ${seen.at(x, y)}`);
    }
    assert.ok(shows > area * 0.3, `the desktop shows through: ${shows} of ${area}`);
    assert.ok(drawn > area * 0.05, `the creature is drawn: ${drawn} of ${area}`);
    assert.ok(black < area * 0.25, `not a black box: ${black} black of ${area}`);
    // What keeping the outline costs, on top of the animation: the program's processes' CPU
    // time over a few seconds, printed (a figure, not a limit).
    const cpu = () => app.processes().reduce((sum, p) => {
      const fields = readFileSync(`/proc/${p.pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return sum + Number(fields[11]) + Number(fields[12]);
    }, 0);
    const t0 = cpu();
    await sleep(5000);
    const share = ((cpu() - t0) / 100 / 5) * 100;
    console.log(`pet window ${g.width}x${g.height}: desktop ${shows}, drawn ${drawn}, black ${black}; ` +
      `program ${share.toFixed(1)} % of a core with the outline kept`);
  } finally {
    under.close();
    await app.close();
  }
});
