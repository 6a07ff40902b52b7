// A pet state one page obtained, passed to the other windows through the host's events, so the
// desktop pet shows what the panel learned at once instead of at its next refresh.
import type { Binding, PetId, PetState } from './types';
import { EVENTS } from '../generated/contract';

/** The event carrying a pet state to every window. */
export const PET_STATE_EVENT = EVENTS.pet_state;

/** The event's payload: which pet, on which service, and its state. Never the token. */
export interface SharedPetState {
  endpoint: string;
  pet_id: PetId;
  state: PetState;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The payload for a state of the binding's pet read at `endpoint`; null for another pet's state. */
export function packSharedState(binding: Binding, endpoint: string, state: PetState): SharedPetState | null {
  if (state.id !== undefined && state.id !== binding.active_pet_id) return null;
  return { endpoint, pet_id: binding.active_pet_id, state };
}

/** The state a payload carries when it is of `pet_id` at `endpoint`; null for anything else. */
export function unpackSharedState(payload: unknown, endpoint: string, pet_id: PetId): PetState | null {
  if (!isRecord(payload) || payload.endpoint !== endpoint || payload.pet_id !== pet_id) return null;
  const state = payload.state;
  if (!isRecord(state)) return null;
  if (state.id !== undefined && state.id !== pet_id) return null;
  return state as PetState;
}
