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

const LIB = new URL('.', import.meta.url).pathname;

/** The window's input shape: [[x, y, width, height], ...] in its own pixels (the whole window when none is set). */
export async function inputShape(wid) {
  return JSON.parse(await run('/usr/bin/python3', [`${LIB}input-shape.py`, String(wid)]));
}

/**
 * A plain window (lib/plain-window.py): `{geometry: 'WxH+X+Y', colour, entry, dockBottom}`.
 * Resolves once it is shown with {wid, said() -> its lines so far, close()}.
 */
export async function plainWindow({ geometry = '300x300+0+0', colour = '#d8dde3', entry = false, dockBottom = 0 } = {}) {
  const args = [`${LIB}plain-window.py`, '--geometry', geometry, '--colour', colour];
  if (entry) args.push('--entry');
  if (dockBottom) args.push('--dock-bottom', String(dockBottom));
  const proc = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const said = () => out.split('\n').filter(Boolean);
  const ready = await waitFor(() => said().find((l) => l.startsWith('ready ')), { what: 'the plain window shown' });
  return {
    wid: Number(ready.split(' ')[1]),
    said,
    presses: () => said().filter((l) => l.startsWith('press ')).map((l) => l.split(' ').slice(1).map(Number)),
    close: () => {
      proc.stdin.end();
      proc.kill();
    },
  };
}

/** The window that has the keyboard focus (xdotool's view), as a number. */
export async function focusedWindow() {
  return Number((await xdotool('getwindowfocus')).trim());
}

/** The window manager's active window (_NET_ACTIVE_WINDOW), or 0. */
export async function activeWindow() {
  const out = await xdotool('getactivewindow').catch(() => '0');
  return Number(out.trim()) || 0;
}

/** Asks the window manager to close a window (_NET_CLOSE_WINDOW), as its close button or menu does. */
export async function requestClose(wid) {
  const script = `
import ctypes, ctypes.util, sys
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class Msg(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", Msg), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0)
e.xclient.format = 32
e.xclient.l[0] = 0
e.xclient.l[1] = 2  # from a pager or the like: the user's own request
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 20) | (1 << 19), ctypes.byref(e))
x.XFlush(d)
`;
  await run('/usr/bin/python3', ['-c', script, String(wid)]);
}
