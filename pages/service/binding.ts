// The binding (who is signed in, which pet, which endpoint) and this installation's device id.
// The token lives only in the system credential store; page storage holds the rest.
import { deleteSecret, getSecret, setSecret, Store } from '../host-api';
import { BINDING_KEY, DEVICE_ID_KEY, DEVICE_STORE, LOCAL_ENDPOINT, TOKEN_SECRET_NAME } from './constants';
import type { Binding, PetState, PetSummary } from './types';

type StoredBinding = Omit<Binding, 'token'>;

function pageStorage(): Storage {
  return globalThis.localStorage;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The stored binding with its token, or null when any piece is missing or unreadable. Never fails. */
export async function loadBinding(): Promise<Binding | null> {
  try {
    return await loadBindingOrStoreError();
  } catch {
    return null;
  }
}

/**
 * Like `loadBinding`, except that a stored record whose token the credential store cannot give
 * (no store, a locked one) fails with the store's error instead of reading as signed out.
 */
export async function loadBindingOrStoreError(): Promise<Binding | null> {
  let record: unknown;
  try {
    const text = pageStorage().getItem(BINDING_KEY);
    if (text === null) return null;
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(record)) return null;
  const token = await getSecret(TOKEN_SECRET_NAME);
  if (typeof token !== 'string' || token === '') return null;
  const { token: _ignored, ...rest } = record;
  return { ...(rest as unknown as StoredBinding), token };
}

/** Keeps the token in the credential store and the other members under the storage key. */
export async function saveBinding(binding: Binding): Promise<void> {
  const { token, ...rest } = binding;
  await setSecret(TOKEN_SECRET_NAME, token);
  pageStorage().setItem(BINDING_KEY, JSON.stringify(rest));
}

/** Removes the stored record and the stored token; the first failure is passed on after both were tried. */
export async function clearBinding(): Promise<void> {
  let failure: unknown = null;
  try {
    pageStorage().removeItem(BINDING_KEY);
  } catch (err) {
    failure = err;
  }
  try {
    await deleteSecret(TOKEN_SECRET_NAME);
  } catch (err) {
    failure ??= err;
  }
  if (failure !== null) throw failure;
}

/** The record written when a pet is chosen: nothing of an earlier record (mode, local_url) survives. */
export function bindingForPet(token: string, pet: PetSummary): Binding {
  return { token, active_pet_id: pet.id, active_pet: pet };
}

/** The binding in adopter mode, everything else unchanged. */
export function withAdopterMode(binding: Binding, localUrl: string = LOCAL_ENDPOINT): Binding {
  return { ...binding, mode: 'adopter', local_url: localUrl };
}

/**
 * The binding refreshed from a state of its own pet (id, name, appearance, viewer_role and
 * training_mode taken from the state), or null when the state is another pet's.
 */
export function refreshedFromState(binding: Binding, state: PetState): Binding | null {
  if (state.id !== binding.active_pet_id) return null;
  return {
    ...binding,
    active_pet: {
      ...binding.active_pet,
      id: state.id,
      name: state.name,
      appearance: state.appearance,
      viewer_role: state.viewer_role,
      training_mode: state.training_mode,
    },
  };
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function newUuid(): string {
  const id = globalThis.crypto.randomUUID().toLowerCase();
  if (!UUID_V4.test(id)) throw new Error('random UUID source gave no version-4 UUID');
  return id;
}

let deviceIdPending: Promise<string> | null = null;

async function readOrMakeDeviceId(): Promise<string> {
  const store = await Store.load(DEVICE_STORE);
  const existing = await store.get<unknown>(DEVICE_ID_KEY);
  if (typeof existing === 'string' && existing !== '') return existing;
  const id = newUuid();
  await store.set(DEVICE_ID_KEY, id);
  await store.save();
  return id;
}

/** This installation's device id, made and saved on first use. Concurrent callers share one read. */
export function getDeviceId(): Promise<string> {
  deviceIdPending ??= readOrMakeDeviceId().finally(() => {
    deviceIdPending = null;
  });
  return deviceIdPending;
}
