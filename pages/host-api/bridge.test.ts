import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, emit, listen } from './bridge';
import { HostError } from './errors';

const g = globalThis as any;

afterEach(() => {
  delete g.webkit;
});

describe('host bridge', () => {
  it('posts one envelope and returns the host answer', async () => {
    const postMessage = vi.fn(async () => ({ ok: 1 }));
    g.webkit = { messageHandlers: { tidewisp: { postMessage } } };
    await expect(call('command', 'toggle_panel')).resolves.toEqual({ ok: 1 });
    expect(postMessage).toHaveBeenCalledWith({ kind: 'command', name: 'toggle_panel', args: {} });
  });

  it('turns a host refusal text into an Error with that text', async () => {
    g.webkit = { messageHandlers: { tidewisp: { postMessage: () => Promise.reject('not allowed: window.set_size') } } };
    await expect(call('window', 'set_size')).rejects.toThrow(/^not allowed: window\.set_size$/);
  });

  it('gives every rejection one shape: the code the host sent and its text', async () => {
    const cases: [unknown, string, string][] = [
      [
        new Error(
          '[bad_argument] invalid argument "x" of command "move_pet_window": expected a signed 32-bit integer, got 12.5',
        ),
        'bad_argument',
        'invalid argument "x" of command "move_pet_window": expected a signed 32-bit integer, got 12.5',
      ],
      ['[unknown_operation] unknown command "Toggle_panel"', 'unknown_operation', 'unknown command "Toggle_panel"'],
      [new Error('[cancelled] request cancelled'), 'cancelled', 'request cancelled'],
      // A text with no code of the contract in front is kept whole, as a plain failure.
      [new Error('[nonsense] x'), 'failed', '[nonsense] x'],
      ['no code at all', 'failed', 'no code at all'],
    ];
    for (const [rejection, code, message] of cases) {
      g.webkit = { messageHandlers: { tidewisp: { postMessage: () => Promise.reject(rejection) } } };
      const err = await call('command', 'x').catch((e: unknown) => e);
      expect(err).toBeInstanceOf(HostError);
      expect([(err as HostError).code, (err as HostError).message, (err as HostError).name]).toEqual([
        code,
        message,
        'Error',
      ]);
    }
    g.webkit = { messageHandlers: { tidewisp: { postMessage: vi.fn() } } };
    await expect(call('facility', 'store.set', { f: () => 1 })).rejects.toMatchObject({ code: 'bad_argument' });
    delete g.webkit;
    await expect(call('command', 'x')).rejects.toMatchObject({ code: 'unavailable' });
  });

  it('refuses arguments the engine would never deliver, without posting them', async () => {
    const postMessage = vi.fn(async () => null);
    g.webkit = { messageHandlers: { tidewisp: { postMessage } } };
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: [Record<string, unknown>, string][] = [
      [{ f: () => 1 }, 'a function'],
      [{ deep: [{ s: Symbol('x') }] }, 'a symbol'],
      [{ n: 10n }, 'a bigint'],
      [{ c: cyclic }, 'a cycle'],
    ];
    for (const [args, what] of cases)
      await expect(call('facility', 'store.set', args)).rejects.toThrow(
        `cannot send facility "store.set": its arguments hold ${what}, which is not JSON`,
      );
    expect(postMessage).not.toHaveBeenCalled();
    // The same object twice is no cycle.
    const shared = { a: 1 };
    await expect(call('facility', 'store.set', { x: shared, y: [shared] })).resolves.toBeNull();
  });

  it('fails clearly outside the host', async () => {
    await expect(call('command', 'x')).rejects.toThrow('host bridge unavailable');
  });

  it('delivers host events to listeners until they stop listening', async () => {
    const posts: unknown[] = [];
    g.webkit = {
      messageHandlers: {
        tidewisp: {
          postMessage: async (e: unknown) => {
            posts.push(e);
            return null;
          },
        },
      },
    };
    const seen: unknown[] = [];
    const stop = await listen('panel-show', (p) => seen.push(p));
    expect(posts).toContainEqual({ kind: 'app', name: 'ready', args: {} });
    g.__tidewispReceive('panel-show', '10,20');
    g.__tidewispReceive('other', 'x');
    stop();
    g.__tidewispReceive('panel-show', '30,40');
    expect(seen).toEqual(['10,20']);
    await emit('binding-updated', null);
    expect(posts).toContainEqual({ kind: 'event', name: 'emit', args: { event: 'binding-updated', payload: null } });
  });
});
