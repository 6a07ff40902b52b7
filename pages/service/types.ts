// Records the pet service gives and the binding the pages keep. Everything that comes from the
// service is outside input: consumers fall back to defaults for values they cannot use.

export type PetId = string | number;

export interface PetAppearance {
  emoji?: string;
  pet_type?: string;
  color?: string;
  [key: string]: unknown;
}

/** A pet as listed after sign-in. Members beyond these are carried unchanged. */
export interface PetSummary {
  id: PetId;
  name?: string;
  appearance?: PetAppearance;
  viewer_role?: unknown;
  training_mode?: unknown;
  [key: string]: unknown;
}

/** The JSON value of the resource "pet://current/state". */
export interface PetState {
  id?: PetId;
  name?: string;
  activity?: string;
  mood?: string;
  message?: string | null;
  appearance?: PetAppearance;
  viewer_role?: unknown;
  training_mode?: unknown;
  [key: string]: unknown;
}

/** The answer of both sign-in poll tools. Any other status means "still pending". */
export type SignInStatus =
  | { status: 'ok'; token: string; pets: PetSummary[]; [key: string]: unknown }
  | { status: 'empty'; token: string; adoptable_pets?: PetSummary[]; [key: string]: unknown }
  | { status: 'expired'; message?: string; [key: string]: unknown }
  | { status?: unknown; [key: string]: unknown };

export interface QrSignIn {
  qr_image_url: string;
  scene_id: string;
  expires_in?: number;
  [key: string]: unknown;
}

export interface GoogleSignIn {
  auth_url: string;
  [key: string]: unknown;
}

/** Who is signed in and which pet is theirs on this computer. */
export interface Binding {
  token: string;
  active_pet_id: PetId;
  active_pet: PetSummary;
  mode?: 'adopter';
  local_url?: string;
}
