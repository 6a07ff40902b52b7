// The root page: the routing error for paths that are not its own.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import Root from './Root.svelte';
import { routeError } from './routes';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

afterEach(() => cleanup());

describe('routes of the root document', () => {
  it.each([
    ['/', null],
    ['/index.html', null],
    ['', null],
    ['/nope', { status: 404, message: 'Not Found' }],
    ['/panel/settings', { status: 404, message: 'Not Found' }],
    ['/index.html/x', { status: 404, message: 'Not Found' }],
  ])('%s', (path, expected) => {
    expect(routeError(path)).toEqual(expected);
  });

  it.each(['pet', 'panel'])(
    'a routing error in the %s window shows the status as heading and the message as paragraph',
    (label) => {
      const { container } = render(Root, { label, error: { status: 404, message: 'Not Found' } });
      expect(container.querySelector('h1')?.textContent).toBe('404');
      expect(container.querySelector('p')?.textContent).toBe('Not Found');
      expect(container.querySelector('[data-view]')).toBeNull();
    },
  );
});
