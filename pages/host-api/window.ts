import { call, windowLabel } from './bridge';

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface MonitorInfo {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  /** The desktop's main monitor; at most one is. */
  primary?: boolean;
  /** The part that panels and docks leave free; absent when the host knows none. */
  workArea?: { position: PhysicalPosition; size: PhysicalSize };
}

/** How a press on the window ended: dragged when the window followed the pointer. */
export interface DragOutcome {
  dragged: boolean;
}

/** The page's own window. Positions and sizes read back are physical pixels. */
export interface PageWindow {
  readonly label: string;
  outerPosition(): Promise<PhysicalPosition>;
  outerSize(): Promise<PhysicalSize>;
  scaleFactor(): Promise<number>;
  isVisible(): Promise<boolean>;
  currentMonitor(): Promise<MonitorInfo | null>;
  /** Every monitor of the desktop, physical pixels. */
  availableMonitors(): Promise<MonitorInfo[]>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  /** Moves the window; x and y are physical pixels unless `logical` is set. */
  setPosition(x: number, y: number, logical?: boolean): Promise<void>;
  /**
   * The window follows the pointer once it has moved past the drag threshold with the button
   * held; resolves at the release, saying whether it was a drag.
   */
  startDragging(): Promise<DragOutcome | null>;
}

export function currentWindow(): PageWindow {
  const w = (name: string, args: Record<string, unknown> = {}) => call<any>('window', name, args);
  return {
    label: windowLabel(),
    outerPosition: () => w('outer_position'),
    outerSize: () => w('outer_size'),
    scaleFactor: () => w('scale_factor'),
    isVisible: () => w('is_visible'),
    currentMonitor: () => w('current_monitor'),
    availableMonitors: () => w('available_monitors'),
    show: () => w('show'),
    hide: () => w('hide'),
    setFocus: () => w('set_focus'),
    setPosition: (x, y, logical = false) => w('set_position', { x, y, logical }),
    startDragging: () => w('start_dragging'),
  };
}
