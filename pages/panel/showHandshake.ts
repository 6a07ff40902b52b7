// The panel page's side of showing the panel. The host never shows the panel itself: it sends
// "panel-show" with where to go, and this page moves, shows and focuses its own window. Because
// the host cannot know when this page starts listening, it keeps the latest request until the
// page says `panel_ready`.
import { currentWindow, listen, panel_ready } from '../host-api';
import { EVENTS } from '../generated/contract';
import type { PageWindow } from '../host-api';

export const PANEL_SHOW_EVENT = EVENTS.panel_show;

/** "x,y" in physical pixels; null for an empty or unusable payload (then the panel stays put). */
export function parsePanelPosition(payload: unknown): { x: number; y: number } | null {
  if (typeof payload !== 'string' || payload === '') return null;
  const parts = payload.split(',');
  if (parts.length !== 2) return null;
  const [x, y] = parts.map((p) => (/^\s*-?\d+\s*$/.test(p) ? Number(p) : NaN));
  if (!Number.isSafeInteger(x) || !Number.isSafeInteger(y)) return null;
  return { x, y };
}

async function showAt(win: PageWindow, payload: unknown): Promise<void> {
  console.log(`[panel] panel-show event received, payload=${String(payload)}`);
  const position = parsePanelPosition(payload);
  if (position) await win.setPosition(position.x, position.y);
  await win.show();
  await win.setFocus();
  console.log('[panel] shown');
}

/**
 * Hides the window, listens to "panel-show", then sends `panel_ready`. Resolves once the
 * host has answered (or refused) `panel_ready`, with a function that stops listening.
 */
export async function startShowHandshake(win: PageWindow = currentWindow()): Promise<() => void> {
  console.log(`[panel] onMount start, label=${win.label}`);
  try {
    await win.hide();
    console.log('[panel] hidden');
  } catch (err) {
    console.error('[panel] hide failed:', err);
  }
  // One event at a time, in the order sent, so a later position always wins.
  let queue = Promise.resolve();
  const stop = await listen(PANEL_SHOW_EVENT, (payload) => {
    queue = queue.then(() => showAt(win, payload)).catch((err) => console.error('[panel] panel-show failed:', err));
  });
  console.log('[panel] listener registered');
  try {
    await panel_ready();
  } catch {
    // The listener is in place; a later toggle still reaches this page.
  }
  return stop;
}
