// What the pet shows for a pet state: the renderer's inputs and the speech bubble's text.
import type { PetState } from '../service';

/** The pet's glow colour when its state gives none. */
export const DEFAULT_ACCENT = '#92ecff';

export interface PetLook {
  /** Passed to the renderer as the state gives them; it falls back for values it cannot use. */
  activity: unknown;
  mood: unknown;
  accentColor: unknown;
  /** Plain text for the speech bubble, or null for no bubble. */
  message: string | null;
}

export function petLook(state: PetState | null | undefined): PetLook {
  const appearance = state?.appearance;
  const color = appearance !== null && typeof appearance === 'object' ? appearance.color : undefined;
  const message = state?.message;
  return {
    activity: state?.activity ?? 'idle',
    mood: state?.mood ?? 'neutral',
    accentColor: color ?? DEFAULT_ACCENT,
    // A bubble of blanks would be an empty balloon over the pet.
    message: typeof message === 'string' && message.trim() !== '' ? message : null,
  };
}
