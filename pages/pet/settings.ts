// The pet's size and quiet mode, as the host keeps them (chosen in the pet's menu or the tray's):
// read once at start, then followed through the host's "pet-settings" event.
import { listen, pet_settings } from '../host-api';
import { EVENTS } from '../generated/contract';

export type PetSizeName = 'small' | 'standard' | 'large';

export interface PetSettings {
  size: PetSizeName;
  /** The whole pet window is drawn at this factor: 0.75, 1 or 1.5. */
  scale: number;
  /** No click sound and no speech bubble. */
  quiet: boolean;
}

export const PET_SCALES: Record<PetSizeName, number> = { small: 0.75, standard: 1, large: 1.5 };

export const DEFAULT_SETTINGS: PetSettings = { size: 'standard', scale: 1, quiet: false };

/** The event the host sends when a choice changed; its payload may carry the window's new place. */
export const PET_SETTINGS_EVENT = EVENTS.pet_settings;
/** The event of "回到初始位置". */
export const PET_GO_HOME_EVENT = EVENTS.pet_go_home;

/** Reads what the host sent; each member falls back to its default on its own. */
export function readSettings(value: unknown): PetSettings {
  const v = (value !== null && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const size = typeof v.size === 'string' && v.size in PET_SCALES ? (v.size as PetSizeName) : 'standard';
  return { size, scale: PET_SCALES[size], quiet: v.quiet === true };
}

/** A whole logical position the host moved the window to, when the payload has one. */
export function readPosition(value: unknown): { x: number; y: number } | null {
  const p = (value as { position?: unknown } | null)?.position as { x?: unknown; y?: unknown } | undefined;
  if (!p || typeof p !== 'object' || !Number.isInteger(p.x) || !Number.isInteger(p.y)) return null;
  return { x: p.x as number, y: p.y as number };
}

let current: PetSettings = DEFAULT_SETTINGS;
let known: Promise<void> = Promise.resolve();

/** What the page follows now (the defaults until the host has answered). */
export function currentSettings(): PetSettings {
  return current;
}

/** The pet window's scale now. */
export function petScale(): number {
  return current.scale;
}

export function isQuiet(): boolean {
  return current.quiet;
}

/**
 * Follows the host's choices until the returned function is called: `onChange` gets the
 * settings at once (as the host answers) and after every change, with the raw payload.
 */
export function followSettings(onChange: (settings: PetSettings, payload: unknown) => void): Promise<() => void> {
  const follow = (async () => {
    const stop = await listen(PET_SETTINGS_EVENT, (payload) => {
      current = readSettings(payload);
      onChange(current, payload);
    });
    try {
      current = readSettings(await pet_settings());
    } catch (err) {
      console.error('[pet] reading the pet settings failed:', err);
    }
    onChange(current, null);
    return stop;
  })();
  known = follow.then(
    () => undefined,
    () => undefined,
  );
  return follow;
}

/** Settles once the host's settings have been read (or could not be). */
export function whenSettingsKnown(): Promise<void> {
  return known;
}

/** Tests start from a new user's settings. */
export function resetSettingsForTests(): void {
  current = DEFAULT_SETTINGS;
  known = Promise.resolve();
}
