// Where the pet window goes: the saved place or the bottom centre of the primary screen's work
// area (without panels and docks) at start, back there when a monitor change leaves it off
// every screen, and the place a drag left it, kept in page storage for the next start.
import { currentWindow, listen, move_pet_window, type MonitorInfo } from '../host-api';
import { EVENTS, WINDOWS } from '../generated/contract';
import { petScale } from './settings';

/** Page-storage key of the pet window's top-left corner, logical pixels ({x, y}). */
export const PET_POSITION_KEY = 'tidewisp_pet_pos';

/** The pet window's layout size at the standard size, logical pixels. */
export const PET_WINDOW = { width: WINDOWS.pet.width, height: WINDOWS.pet.height } as const;

/** The pet window's size now, logical pixels: the standard size at the chosen scale. */
export function petWindowSize(scale = petScale()): { width: number; height: number } {
  return { width: Math.round(PET_WINDOW.width * scale), height: Math.round(PET_WINDOW.height * scale) };
}

/** Logical pixels kept between the window's bottom edge and the screen's bottom by default. */
export const BOTTOM_MARGIN = 80;

export interface Point {
  x: number;
  y: number;
}

/** The page's device-pixel ratio; 1 when the page gives none. */
export function pixelRatio(): number {
  const ratio = Number(globalThis.devicePixelRatio);
  return Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
}

/** Nearest whole number, halves upward (Math.round's own rule). */
export const roundHalfUp = Math.round;

/**
 * The saved position as stored: `undefined` when the key is absent, unreadable or not JSON;
 * otherwise the parsed value, whatever its shape.
 */
export function readSavedPosition(): unknown {
  let text: string | null;
  try {
    text = globalThis.localStorage.getItem(PET_POSITION_KEY);
  } catch {
    return undefined;
  }
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** Stores the window's top-left corner, physical pixels in, logical pixels kept. */
export function savePosition(physical: Point, ratio = pixelRatio()): Point {
  const logical = { x: roundHalfUp(physical.x / ratio), y: roundHalfUp(physical.y / ratio) };
  globalThis.localStorage.setItem(PET_POSITION_KEY, JSON.stringify(logical));
  return logical;
}

/** What panels and docks leave free of a monitor (the whole monitor when the host knows nothing else). */
export function usableArea(monitor: MonitorInfo): {
  position: { x: number; y: number };
  size: { width: number; height: number };
} {
  const area = monitor.workArea;
  if (area && area.size?.width > 0 && area.size?.height > 0) return area;
  return { position: monitor.position, size: monitor.size };
}

/** Bottom centre of a monitor's work area, counting where it lies on the desktop; logical pixels. */
export function defaultPosition(monitor: MonitorInfo, ratio: number, size = petWindowSize()): Point {
  const area = usableArea(monitor);
  const left = area.position.x / ratio;
  const top = area.position.y / ratio;
  const width = area.size.width / ratio;
  const height = area.size.height / ratio;
  return {
    x: roundHalfUp(left + (width - size.width) / 2),
    y: roundHalfUp(top + height - size.height - BOTTOM_MARGIN),
  };
}

/**
 * Whether a window at `pos` (logical) shares at least one pixel with the work area of one of the
 * monitors (a pet wholly under a dock is as lost as one off every screen).
 */
export function overlapsAnyMonitor(
  pos: Point,
  monitors: MonitorInfo[],
  ratio: number,
  size = petWindowSize(),
): boolean {
  return monitors.some((m) => {
    const area = usableArea(m);
    const left = area.position.x / ratio;
    const top = area.position.y / ratio;
    const right = left + area.size.width / ratio;
    const bottom = top + area.size.height / ratio;
    return pos.x < right && pos.x + size.width > left && pos.y < bottom && pos.y + size.height > top;
  });
}

function isWhole(value: unknown): value is number {
  return Number.isInteger(value);
}

async function movePetWindow(x: unknown, y: unknown): Promise<void> {
  try {
    // Sent as read: the host refuses what is not a whole number, and
    await move_pet_window({ x: x as number, y: y as number });
  } catch {
    // the window then stays where it is.
  }
}

/**
 * False only when the host lists its monitors and the saved place lies wholly outside all of
 * them (a screen was unplugged): then the pet would be lost off-screen.
 */
async function stillOnScreen(pos: Point, ratio: number): Promise<boolean> {
  let monitors: MonitorInfo[];
  try {
    monitors = await currentWindow().availableMonitors();
  } catch {
    return true;
  }
  if (!Array.isArray(monitors) || monitors.length === 0) return true;
  return overlapsAnyMonitor(pos, monitors, ratio);
}

async function currentMonitor(): Promise<MonitorInfo | null> {
  try {
    return await currentWindow().currentMonitor();
  } catch {
    return null;
  }
}

async function listMonitors(): Promise<MonitorInfo[]> {
  try {
    const monitors = await currentWindow().availableMonitors();
    return Array.isArray(monitors) ? monitors : [];
  } catch {
    return [];
  }
}

/**
 * The monitor a pet without a place goes to: the desktop's primary one; without one, the
 * monitor holding the window; failing that, the first listed.
 */
async function homeMonitor(): Promise<MonitorInfo | null> {
  const monitors = await listMonitors();
  const primary = monitors.find((m) => m?.primary === true);
  if (primary) return primary;
  return (await currentMonitor()) ?? monitors[0] ?? null;
}

async function moveToDefault(ratio: number): Promise<Point | null> {
  const monitor = await homeMonitor();
  if (!monitor) return null;
  const { x, y } = defaultPosition(monitor, ratio);
  await movePetWindow(x, y);
  return { x, y };
}

/** Keeps a place the host moved the window to (logical pixels), as a drag would. */
export function saveLogicalPosition(pos: Point): void {
  globalThis.localStorage.setItem(PET_POSITION_KEY, JSON.stringify({ x: pos.x, y: pos.y }));
}

/** "回到初始位置": the pet goes to its first place, which is kept as its place. Never fails. */
export async function goHome(): Promise<void> {
  const place = await moveToDefault(pixelRatio());
  if (!place) return;
  try {
    saveLogicalPosition(place);
  } catch (err) {
    console.error('[pet] saving the position failed:', err);
  }
}

/**
 * Moves the pet window at start: to the saved position, sent as it was stored, or, without
 * one (or with one wholly off every screen), to the bottom centre of the primary screen. Never
 * fails.
 */
export async function placePetWindow(): Promise<void> {
  const ratio = pixelRatio();
  const saved = readSavedPosition();
  if (saved !== undefined) {
    const { x, y } = (saved !== null && typeof saved === 'object' ? saved : {}) as { x?: unknown; y?: unknown };
    // A malformed record goes to the host unchanged: it is refused and the window stays put.
    if (!isWhole(x) || !isWhole(y) || (await stillOnScreen({ x, y }, ratio))) {
      await movePetWindow(x, y);
      return;
    }
  }
  await moveToDefault(ratio);
}

/** The event the host sends when a monitor is plugged in, unplugged or rearranged. */
export const MONITORS_CHANGED = EVENTS.monitors_changed;

/**
 * After a change of monitors: a pet left wholly off every monitor goes back to the default
 * place. The saved position is left as it is (only a drag saves one). Never fails.
 */
export async function bringBackIfOffScreen(): Promise<void> {
  const ratio = pixelRatio();
  let physical: Point;
  try {
    physical = await currentWindow().outerPosition();
  } catch {
    return;
  }
  const pos = { x: physical.x / ratio, y: physical.y / ratio };
  if (await stillOnScreen(pos, ratio)) return;
  await moveToDefault(ratio);
}

/** Follows monitor changes until the returned function is called. */
export async function followMonitorChanges(): Promise<() => void> {
  // A layout change arrives as several display events, and the monitor list may still show the
  // old layout at the first one: look again once it has settled.
  let settle: ReturnType<typeof setTimeout> | null = null;
  const stop = await listen(MONITORS_CHANGED, () => {
    void bringBackIfOffScreen();
    if (settle !== null) clearTimeout(settle);
    settle = setTimeout(() => {
      settle = null;
      void bringBackIfOffScreen();
    }, MONITORS_SETTLE_MS);
  });
  return () => {
    if (settle !== null) clearTimeout(settle);
    settle = null;
    stop();
  };
}

/** How long after a monitor change the pet's place is checked once more. */
export const MONITORS_SETTLE_MS = 1000;
