// The real window system: windows, geometry, window-manager state, screenshots, pointer.
import { spawn } from 'node:child_process';
import { run, sleep, waitFor } from './proc.mjs';

/** X window ids of every window a process owns (by _NET_WM_PID). */
export async function windowsOfPid(pid) {
  const out = await run('xdotool', ['search', '--pid', String(pid)]).catch(() => '');
  return out.split('\n').filter(Boolean).map(Number);
}

/** A text property of a window, or null. */
export async function property(wid, name) {
  const out = await run('xprop', ['-id', String(wid), name]).catch(() => '');
  const m = /=\s*(.*)$/s.exec(out.trim());
  return m ? m[1].trim() : null;
}

/** The X window of the application window labelled `label` (its WM_WINDOW_ROLE). */
export async function findWindow(pid, label, { timeout = 20000 } = {}) {
  return waitFor(
    async () => {
      for (const wid of await windowsOfPid(pid)) {
        if ((await property(wid, 'WM_WINDOW_ROLE')) === JSON.stringify(label)) return wid;
      }
      return null;
    },
    { timeout, what: `X window "${label}"` },
  );
}

/** Absolute position and size of a window's client area (physical pixels), and whether it is mapped. */
export async function geometry(wid) {
  const out = await run('xwininfo', ['-id', String(wid)]);
  const num = (re) => Number(re.exec(out)[1]);
  return {
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    viewable: /Map State:\s+IsViewable/.test(out),
  };
}

/** The atoms in _NET_WM_STATE, e.g. ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"]. */
export async function netWmState(wid) {
  const v = await property(wid, '_NET_WM_STATE');
  return v ? v.split(',').map((s) => s.trim()).filter(Boolean) : [];
}

/** _NET_FRAME_EXTENTS as [left, right, top, bottom], or null when the manager set none. */
export async function frameExtents(wid) {
  const v = await property(wid, '_NET_FRAME_EXTENTS');
  return v ? v.split(',').map((s) => Number(s.trim())) : null;
}

/** Whether the window asks the window manager for no decorations (_MOTIF_WM_HINTS). */
export async function undecorated(wid) {
  const v = await property(wid, '_MOTIF_WM_HINTS');
  if (!v) return false;
  const [flags, , decorations] = v.split(',').map((s) => Number(s.trim()));
  return (flags & 2) !== 0 && decorations === 0;
}

/** Writes a PNG of the whole screen (what the compositor shows) to `file`. */
export async function screenshot(file) {
  await run('import', ['-window', 'root', file]);
  return file;
}

/** Raw RGB bytes of a rectangle of a PNG: {width, height, at(x, y) -> [r, g, b]}. */
export async function region(file, x, y, width, height) {
  const data = await run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], {
    encoding: 'buffer',
  });
  return {
    width,
    height,
    data,
    at(px, py) {
      const i = (py * width + px) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}

export const xdotool = (...args) => run('xdotool', args.map(String));
/** Where the pointer is, in screen pixels. */
export async function pointer() {
  const out = await xdotool('getmouselocation', '--shell');
  return { x: Number(/^X=(-?\d+)$/m.exec(out)[1]), y: Number(/^Y=(-?\d+)$/m.exec(out)[1]) };
}
// `--sync` waits for the pointer to move, and xdotool gives up only after 15 s: a move to
// where the pointer already is must not ask for one.
export async function moveMouse(x, y) {
  const at = await pointer();
  if (at.x !== Math.round(x) || at.y !== Math.round(y)) await xdotool('mousemove', '--sync', x, y);
}
export async function click(x, y, button = 1) {
  await moveMouse(x, y);
  await xdotool('click', button);
}
export const mouseDown = (button = 1) => xdotool('mousedown', button);
export const mouseUp = (button = 1) => xdotool('mouseup', button);

/** Presses at (x, y), moves the pointer by (dx, dy) in steps, releases. */
export async function drag(x, y, dx, dy, steps = 10) {
  await moveMouse(x, y);
  await mouseDown();
  try {
    await sleep(200);
    for (let i = 1; i <= steps; i++) await moveMouse(Math.round(x + (dx * i) / steps), Math.round(y + (dy * i) / steps));
    await sleep(200);
  } finally {
    await mouseUp();
  }
}

/**
 * A plain window filled with one colour (e.g. "#ff00ff"), or showing a picture file, at the
 * given place, to look at what shows through transparent areas. Resolves with a handle whose close() removes it.
 */
export async function backdrop(colour, { x = 0, y = 0, width = 600, height = 600, image = false } = {}) {
  const title = `backdrop-${process.pid}-${Date.now()}`;
  // With `image`, `colour` names a picture file to show instead.
  const source = image ? [colour] : ['-size', `${width}x${height}`, `xc:${colour}`];
  const proc = spawn('display', ['-title', title, '-geometry', `+${x}+${y}`, ...source], {
    stdio: 'ignore',
  });
  const wid = await waitFor(async () => Number((await run('xdotool', ['search', '--name', title]).catch(() => '')).split('\n')[0]), {
    what: 'backdrop window',
  });
  await xdotool('windowmove', '--sync', wid, x, y).catch(() => {});
  return {
    wid,
    close: () => proc.kill(),
  };
}
