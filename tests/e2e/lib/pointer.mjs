// Real input and screenshots on whichever desktop the test runs in: XTEST and the X server on
// X11 desktops; on mutter and gnome-shell (Wayland) the compositor's own remote-desktop session
// and gnome-shell's screenshot (lib/remote-input.py), as XTEST there moves only XWayland's
// pointer, which the compositor never sees.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { desktopKind } from './desktop.mjs';
import { sleep } from './proc.mjs';
import * as x11 from './x11.mjs';

const REMOTE_INPUT = fileURLToPath(new URL('./remote-input.py', import.meta.url));

/** Whether this desktop takes its input through the compositor rather than XTEST. */
export function compositorInput() {
  const kinds = desktopKind().split(',');
  return kinds.includes('mutter') || kinds.includes('gnome-shell') || kinds.includes('kwin-wayland');
}

/**
 * The pointer of this desktop: {to(x, y, steps, ms), down(), up(), click(x, y), key(keysym),
 * shot(file), close()}; `to` moves in `steps` moves `ms` milliseconds apart. Call close() when
 * done.
 */
export function openPointer() {
  if (desktopKind().split(',').includes('kwin-wayland')) return remotePointer(process.env.WITH_DESKTOP_FAKE_INPUT);
  return compositorInput() ? remotePointer() : xPointer();
}

function xPointer() {
  return {
    async to(x, y, steps = 1, ms = 0) {
      const from = await x11.pointer();
      for (let i = 1; i <= steps; i++) {
        if (i > 1 && ms) await sleep(ms);
        await x11.moveMouse(Math.round(from.x + ((x - from.x) * i) / steps), Math.round(from.y + ((y - from.y) * i) / steps));
      }
    },
    down: () => x11.mouseDown(),
    up: () => x11.mouseUp(),
    async click(x, y) {
      await this.to(x, y);
      await x11.mouseDown();
      await sleep(60);
      await x11.mouseUp();
    },
    key: (keysym) => x11.xdotool('key', keysym),
    shot: (file) => x11.screenshot(file),
    close() {},
  };
}

/**
 * Input through a helper that speaks lib/remote-input.py's commands: that one (mutter,
 * gnome-shell), or `inputHelper` (KWin's fake-input client), with lib/remote-input.py then for
 * screenshots only.
 */
function remotePointer(inputHelper) {
  const { send, close } = spawnLines(inputHelper ?? REMOTE_INPUT);
  const shots = inputHelper ? spawnLines(REMOTE_INPUT) : null;
  return {
    to: (x, y, steps = 1, ms = 0) => send(`to ${Math.round(x)} ${Math.round(y)} ${steps} ${ms}`),
    down: () => send('button 1 down'),
    up: () => send('button 1 up'),
    async click(x, y) {
      await send(`to ${Math.round(x)} ${Math.round(y)}`);
      // Let the pointer's arrival reach the client before the press.
      await sleep(100);
      await send('button 1 down');
      await sleep(60);
      await send('button 1 up');
    },
    async key(name) {
      // X keysyms for remote-input.py, evdev codes for fake-input.
      const codes = inputHelper ? { Escape: 1, Return: 28 } : { Escape: 0xff1b, Return: 0xff0d };
      const k = codes[name] ?? name;
      await send(`key ${k} down`);
      await send(`key ${k} up`);
    },
    shot: (file) => (shots ? shots.send(`shot ${file}`) : send(`shot ${file}`)).then(() => file),
    close() {
      close();
      shots?.close();
    },
  };
}

/**
 * A helper that answers each command line with "ok" or "error: ...": {send(command), close()};
 * one command at a time, in order, each resolving on its answer.
 */
function spawnLines(file) {
  const proc = spawn(file, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  createInterface({ input: proc.stdout }).on('line', (line) => waiting.shift()?.(line));
  let queue = Promise.resolve();
  const send = (command) => {
    const turn = queue.then(
      () =>
        new Promise((resolve, reject) => {
          // A helper that stops answering fails the command, not the whole test by its timeout.
          const timer = setTimeout(() => reject(new Error(`${command}: no answer from ${file}`)), 30000);
          waiting.push((line) => {
            clearTimeout(timer);
            if (line === 'ok') resolve();
            else reject(new Error(`${command}: ${line}`));
          });
          proc.stdin.write(`${command}\n`);
        }),
    );
    queue = turn.catch(() => {});
    return turn;
  };
  return { send, close: () => proc.stdin.end() };
}
