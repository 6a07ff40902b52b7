// A press on the pet: the window follows the pointer while the button is held; a release that
// moved it is a drag (its new place is kept), anything else is a click that opens the panel.
import { currentWindow, toggle_panel } from '../shell';
import { playBubbleSfx, primeBubbleSfx } from './bubbleSfx';
import { savePosition } from './placement';

/** More movement than this, physical pixels on either axis, makes a press a drag. */
export const DRAG_THRESHOLD = 2;

/** The primary mouse button's number. */
const PRIMARY = 0;

export function isDrag(before: { x: number; y: number }, after: { x: number; y: number }): boolean {
  return Math.abs(after.x - before.x) > DRAG_THRESHOLD || Math.abs(after.y - before.y) > DRAG_THRESHOLD;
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
  primeBubbleSfx();
  try {
    const before = await start.catch(async (err) => {
      await drag.catch(() => undefined);
      throw err;
    });
    console.log('[pet] before pos=', before.x, before.y);
    await drag;
    const after = await win.outerPosition();
    const moved = isDrag(before, after);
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
  playBubbleSfx();
  try {
    await toggle_panel();
    console.log('[pet] toggle_panel ok');
  } catch (err) {
    console.error('[pet] toggle_panel error:', err);
  }
}
