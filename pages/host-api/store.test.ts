import { afterEach, expect, it } from 'vitest';
import { Store } from './store';

const g = globalThis as any;

afterEach(() => {
  delete g.webkit;
});

it('speaks the key-value store wire format and maps absent values', async () => {
  const posts: any[] = [];
  const answers: Record<string, unknown> = { 'store.get': null };
  g.webkit = {
    messageHandlers: {
      tidewisp: { postMessage: async (e: any) => (posts.push(JSON.parse(JSON.stringify(e))), answers[e.name] ?? null) },
    },
  };
  const store = await Store.load('device.json');
  expect(await store.get('device_id')).toBeUndefined();
  await store.set('device_id', 'abc');
  await store.set('gone', undefined); // JSON would drop an undefined value: it is sent as null
  await store.save();
  // What the host receives is JSON: every argument must survive that.
  expect(posts).toEqual([
    { kind: 'facility', name: 'store.load', args: { store: 'device.json' } },
    { kind: 'facility', name: 'store.get', args: { store: 'device.json', key: 'device_id' } },
    { kind: 'facility', name: 'store.set', args: { store: 'device.json', key: 'device_id', value: 'abc' } },
    { kind: 'facility', name: 'store.set', args: { store: 'device.json', key: 'gone', value: null } },
    { kind: 'facility', name: 'store.save', args: { store: 'device.json' } },
  ]);
});
