// A press on the pet: once the pointer has moved past the threshold with the button held, the
// window follows it (a drag; its new place is kept); a release before that is a click that opens
// the panel. The host decides by the pointer's own motion, never by where the window went: a
// window manager may nudge a window the pointer never moved.
import { currentWindow, toggle_panel } from '../host-api';
import { playBubbleSfx, primeBubbleSfx } from './bubbleSfx';
import { savePosition } from './placement';
import { isQuiet } from './settings';

/** More movement than this, physical pixels on either axis, makes a press a drag. */
export const DRAG_THRESHOLD = 2;

/** The primary mouse button's number. */
const PRIMARY = 0;

export function isDrag(before: { x: number; y: number }, after: { x: number; y: number }): boolean {
  return Math.abs(after.x - before.x) > DRAG_THRESHOLD || Math.abs(after.y - before.y) > DRAG_THRESHOLD;
}

/** The host's verdict on the press; a host that gives none is judged by the window's movement. */
function verdict(answer: unknown, before: { x: number; y: number }, after: { x: number; y: number }): boolean {
  const dragged = (answer as { dragged?: unknown } | null)?.dragged;
  return typeof dragged === 'boolean' ? dragged : isDrag(before, after);
}

/** Handles one mouse-down on the pet; resolves when the drag or click has been dealt with. */
export async function onPetMouseDown(button: number): Promise<void> {
  console.log('[pet] mousedown button=', button);
  if (button !== PRIMARY) return;

  const win = currentWindow();
  // The host answers in order: the first position is read before the drag begins. Both go out
  // before the sound is primed, because making the audio output can hold this page for a
  // moment on the first press, and a drag that starts late misses the pointer's movement.
  const start = win.outerPosition();
  const drag = win.startDragging();
  drag.catch(() => undefined); // awaited below; this only keeps an early failure from counting as unhandled
  if (!isQuiet()) primeBubbleSfx();
  try {
    const before = await start.catch(async (err) => {
      await drag.catch(() => undefined);
      throw err;
    });
    console.log('[pet] before pos=', before.x, before.y);
    const answer = await drag;
    const after = await win.outerPosition();
    const moved = verdict(answer, before, after);
    console.log('[pet] after drag: moved=', moved, after.x, after.y);
    if (moved) {
      try {
        savePosition(after);
      } catch (err) {
        console.error('[pet] saving the position failed:', err);
      }
      return;
    }
  } catch (err) {
    console.error('[pet] drag failed:', err);
    return;
  }

  console.log('[pet] click detected, invoking toggle_panel');
  if (!isQuiet()) playBubbleSfx();
  try {
    await toggle_panel();
    console.log('[pet] toggle_panel ok');
  } catch (err) {
    console.error('[pet] toggle_panel error:', err);
  }
}
