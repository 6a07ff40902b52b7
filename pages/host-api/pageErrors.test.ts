import { afterEach, expect, it } from 'vitest';
import { call } from './bridge';
import { reportPageErrors, type PageErrorTarget } from './pageErrors';

const g = globalThis as any;

afterEach(() => {
  delete g.webkit;
});

it('sends warnings, errors, uncaught errors and rejections to the host log, without the secrets the page handled, and cuts a flood short', async () => {
  const posts: any[] = [];
  g.webkit = {
    messageHandlers: {
      tidewisp: {
        postMessage: async (e: any) => {
          posts.push(e);
          return e.name === 'credentials.get' ? 'tok-read-from-the-keyring' : null;
        },
      },
    },
  };
  const shown: unknown[][] = [];
  const listeners: Record<string, (event: any) => void> = {};
  const target: PageErrorTarget = {
    console: {
      warn: (...a: unknown[]) => shown.push(['warn', ...a]),
      error: (...a: unknown[]) => shown.push(['error', ...a]),
    },
    addEventListener: (type, fn) => (listeners[type] = fn),
  };
  let clock = 0;
  reportPageErrors(target, () => clock);

  await call('facility', 'credentials.set', { name: 'tidewisp_token', secret: 'tok-written-secret' });
  await call('facility', 'credentials.get', { name: 'tidewisp_token' });
  posts.length = 0;

  target.console.warn('slow answer', { tries: 2 });
  target.console.error('sign-in failed for tok-written-secret and tok-read-from-the-keyring');
  listeners.error({
    error: new TypeError('x is undefined'),
    filename: 'tidewisp://localhost/a.js',
    lineno: 3,
    colno: 7,
  });
  listeners.unhandledrejection({ reason: new Error('no answer') });
  await Promise.resolve();

  const logged = posts.map((p) => [p.kind, p.name, p.args.level, p.args.message]);
  expect(logged.map((l) => `${l[0]}.${l[1]} ${l[2]}`)).toEqual([
    'app.log warn',
    'app.log error',
    'app.log error',
    'app.log error',
  ]);
  expect(logged[0][3]).toBe('console.warn: slow answer {"tries":2}');
  expect(logged[1][3]).toBe('console.error: sign-in failed for [redacted] and [redacted]');
  expect(logged[2][3]).toMatch(/^uncaught \(tidewisp:\/\/localhost\/a\.js:3:7\): TypeError: x is undefined/);
  expect(logged[3][3]).toMatch(/^unhandled rejection: Error: no answer/);
  // The inspector still shows what the page logged, unchanged.
  expect(shown[1]).toEqual(['error', 'sign-in failed for tok-written-secret and tok-read-from-the-keyring']);

  // A flood: 20 reports a period, then the count of those left out with the next one.
  posts.length = 0;
  for (let i = 0; i < 30; i++) target.console.error(`again ${i}`);
  expect(posts.length).toBe(16); // 4 of the period's 20 were used above
  clock = 10_000;
  target.console.error('later');
  expect(posts.at(-1).args.message).toBe('(14 earlier reports left out) console.error: later');
});
