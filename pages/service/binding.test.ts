import { beforeEach, describe, expect, it, vi } from 'vitest';
import { host } from '../testing/fakeHost';
import {
  bindingForPet,
  clearBinding,
  getDeviceId,
  loadBinding,
  refreshedFromState,
  saveBinding,
  withAdopterMode,
} from './binding';
import { BINDING_KEY, DEVICE_ID_KEY, DEVICE_STORE, LOCAL_ENDPOINT, TOKEN_SECRET_NAME } from './constants';
import type { Binding } from './types';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

const TOKEN = 'tok-8c1d5e2f90ab';
const pet = {
  id: 42,
  name: 'Lumi',
  appearance: { emoji: '🪼', pet_type: 'jellyfish' },
  viewer_role: 'owner',
  training_mode: 'free',
  extra: [1],
};
const bound: Binding = bindingForPet(TOKEN, pet);

beforeEach(() => {
  host.reset();
  localStorage.clear();
});

describe('loadBinding', () => {
  it.each([
    ['no stored record', () => {}],
    ['text that is not JSON', () => localStorage.setItem(BINDING_KEY, '{"active_pet_id":')],
    ['JSON that is no record', () => localStorage.setItem(BINDING_KEY, '[1,2]')],
    ['JSON null', () => localStorage.setItem(BINDING_KEY, 'null')],
  ])('gives nothing for %s', async (_name, arrange) => {
    host.secrets.set(TOKEN_SECRET_NAME, TOKEN);
    arrange();
    await expect(loadBinding()).resolves.toBeNull();
  });

  it.each([
    ['is missing from the credential store', () => {}],
    ['cannot be read', () => (host.secretFailure.get = new Error('keyring locked'))],
  ])('gives nothing when the token %s', async (_name, arrange) => {
    localStorage.setItem(BINDING_KEY, JSON.stringify({ active_pet_id: 42, active_pet: pet }));
    arrange();
    await expect(loadBinding()).resolves.toBeNull();
  });

  it('gives nothing when page storage cannot be read', async () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage unavailable');
    });
    try {
      await expect(loadBinding()).resolves.toBeNull();
    } finally {
      spy.mockRestore();
    }
  });

  it('puts the record back together, the token only from the credential store', async () => {
    localStorage.setItem(
      BINDING_KEY,
      JSON.stringify({ token: 'stale-from-storage', active_pet_id: 42, active_pet: pet }),
    );
    host.secrets.set(TOKEN_SECRET_NAME, TOKEN);
    await expect(loadBinding()).resolves.toEqual(bound);
  });
});

describe('saveBinding and clearBinding', () => {
  it('keeps the token in the credential store and never in page storage', async () => {
    const adopter = withAdopterMode(bound);
    await saveBinding(adopter);
    const text = localStorage.getItem(BINDING_KEY)!;
    expect(text).not.toContain(TOKEN);
    expect(JSON.parse(text)).toEqual({
      active_pet_id: 42,
      active_pet: pet,
      mode: 'adopter',
      local_url: LOCAL_ENDPOINT,
    });
    expect(host.secrets.get(TOKEN_SECRET_NAME)).toBe(TOKEN);
    await expect(loadBinding()).resolves.toEqual(adopter);
  });

  it('a record written on choosing a pet drops mode and local_url', async () => {
    await saveBinding(withAdopterMode(bound));
    const other = { id: 'p7', name: 'Momo' };
    await saveBinding(bindingForPet(TOKEN, other));
    expect(JSON.parse(localStorage.getItem(BINDING_KEY)!)).toEqual({ active_pet_id: 'p7', active_pet: other });
    await expect(loadBinding()).resolves.toEqual({ token: TOKEN, active_pet_id: 'p7', active_pet: other });
  });

  it('a failing credential store fails the save and leaves the stored record alone', async () => {
    await saveBinding(bound);
    const before = localStorage.getItem(BINDING_KEY);
    const locked = new Error('keyring locked');
    host.secretFailure.set = locked;
    await expect(saveBinding(bindingForPet('tok-other-123456', { id: 1 }))).rejects.toBe(locked);
    expect(localStorage.getItem(BINDING_KEY)).toBe(before);
  });

  it('clearBinding removes the record and the token', async () => {
    await saveBinding(bound);
    await clearBinding();
    expect(localStorage.getItem(BINDING_KEY)).toBeNull();
    expect(host.secrets.has(TOKEN_SECRET_NAME)).toBe(false);
    await expect(loadBinding()).resolves.toBeNull();
  });

  it('clearBinding removes the record even when the token cannot be deleted, and reports that', async () => {
    await saveBinding(bound);
    const locked = new Error('keyring locked');
    host.secretFailure.delete = locked;
    await expect(clearBinding()).rejects.toBe(locked);
    expect(localStorage.getItem(BINDING_KEY)).toBeNull();
  });
});

describe('refreshing from the pet state', () => {
  it('takes id, name, appearance, viewer_role and training_mode from a state of the bound pet', () => {
    const state = {
      id: 42,
      name: 'Lumi II',
      appearance: { color: '#123456' },
      viewer_role: 'trainer',
      training_mode: 'guided',
      mood: 'happy',
    };
    expect(refreshedFromState(withAdopterMode(bound), state)).toEqual({
      ...withAdopterMode(bound),
      active_pet: {
        ...pet,
        name: 'Lumi II',
        appearance: { color: '#123456' },
        viewer_role: 'trainer',
        training_mode: 'guided',
      },
    });
  });

  it('leaves the record alone for another pet, even one whose id only looks the same', () => {
    expect(refreshedFromState(bound, { id: 7, name: 'Other' })).toBeNull();
    expect(refreshedFromState(bound, { id: '42', name: 'Other' })).toBeNull();
  });
});

describe('getDeviceId', () => {
  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it('makes a version-4 UUID once, saves it at once, and keeps it across restarts and unlinking', async () => {
    const id = await getDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(host.storeFiles.get(DEVICE_STORE)).toEqual({ [DEVICE_ID_KEY]: id });
    host.restart();
    await expect(getDeviceId()).resolves.toBe(id);
    await saveBinding(bound);
    await clearBinding();
    localStorage.clear();
    host.restart();
    await expect(getDeviceId()).resolves.toBe(id);
  });

  it('gives concurrent first callers the same id', async () => {
    const ids = await Promise.all([getDeviceId(), getDeviceId(), getDeviceId()]);
    expect(new Set(ids).size).toBe(1);
  });

  it.each([
    ['an empty id', ''],
    ['a value that is no text', 12],
  ])('replaces %s', async (_name, stored) => {
    host.storeFiles.set(DEVICE_STORE, { [DEVICE_ID_KEY]: stored, other: 'kept' });
    const id = await getDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(host.storeFiles.get(DEVICE_STORE)).toEqual({ [DEVICE_ID_KEY]: id, other: 'kept' });
  });

  it('uses an existing id as it is', async () => {
    host.storeFiles.set(DEVICE_STORE, { [DEVICE_ID_KEY]: 'c0ffee00-0000-4000-8000-000000000001' });
    await expect(getDeviceId()).resolves.toBe('c0ffee00-0000-4000-8000-000000000001');
  });
});
