import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';

// A fake host: one page window, the host's event listeners and its commands, all recorded in
// one ordered log.
const fake = vi.hoisted(() => {
  const state = {
    log: [] as string[],
    listeners: new Map<string, Set<(payload: unknown) => void>>(),
    failing: new Set<string>(),
    readyAnswer: null as null | Promise<unknown>,
    reset() {
      state.log = [];
      state.listeners.clear();
      state.failing.clear();
      state.readyAnswer = null;
    },
    send(event: string, payload: unknown) {
      for (const fn of state.listeners.get(event) ?? []) fn(payload);
    },
  };
  const op =
    (name: string) =>
    async (...args: unknown[]) => {
      state.log.push(args.length ? `${name} ${args.join(' ')}` : name);
      if (state.failing.has(name)) throw new Error(`${name} failed`);
    };
  const win = {
    label: 'panel',
    hide: op('hide'),
    show: op('show'),
    setFocus: op('focus'),
    setPosition: op('move'),
  };
  const hostApiModule = {
    currentWindow: () => win,
    async listen(event: string, fn: (payload: unknown) => void) {
      state.log.push(`listen ${event}`);
      let set = state.listeners.get(event);
      if (!set) state.listeners.set(event, (set = new Set()));
      set.add(fn);
      return () => {
        state.log.push(`unlisten ${event}`);
        set.delete(fn);
      };
    },
    async invoke(name: string, args: Record<string, unknown> = {}) {
      state.log.push(`invoke ${name}${Object.keys(args).length ? ' ' + JSON.stringify(args) : ''}`);
      if (state.failing.has(name)) throw new Error(`${name} refused`);
      if (name === 'panel_ready' && state.readyAnswer) return state.readyAnswer;
      return null;
    },
  };
  return { state, hostApiModule };
});

// The page calls typed commands; each one lands in the fake's `invoke`.
vi.mock('../host-api', async () => {
  const { commandsOver } = await import('../generated/contract');
  return { ...fake.hostApiModule, ...commandsOver((name, args) => fake.hostApiModule.invoke(name, args)) };
});

import { parsePanelPosition, startShowHandshake } from './showHandshake';
import PanelPage from './PanelPage.svelte';

const host = fake.state;
const settle = () => new Promise((r) => setTimeout(r, 0));
let consoleLines: string[];

beforeEach(() => {
  host.reset();
  consoleLines = [];
  vi.spyOn(console, 'log').mockImplementation((...a: unknown[]) => void consoleLines.push(a.join(' ')));
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void consoleLines.push(a.map(String).join(' ')));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('parsePanelPosition', () => {
  it.each([
    ['120,340', { x: 120, y: 340 }],
    ['-20,144', { x: -20, y: 144 }],
    ['-10,-72', { x: -10, y: -72 }],
    ['0,0', { x: 0, y: 0 }],
    ['', null],
    ['12', null],
    ['1,2,3', null],
    ['1.5,2', null],
    ['a,b', null],
    [',', null],
    ['1e3,2', null],
    ['99999999999999999999,1', null],
    [null, null],
    [42, null],
    [{ x: 1, y: 2 }, null],
  ])('%j gives %j', (payload, expected) => {
    expect(parsePanelPosition(payload)).toEqual(expected);
  });
});

describe('show handshake', () => {
  it('hides, listens, then sends panel_ready, with its console lines', async () => {
    const stop = await startShowHandshake();
    expect(host.log).toEqual(['hide', 'listen panel-show', 'invoke panel_ready']);
    expect(consoleLines).toEqual([
      '[panel] onMount start, label=panel',
      '[panel] hidden',
      '[panel] listener registered',
    ]);
    stop();
    expect(host.listeners.get('panel-show')?.size).toBe(0);
  });

  it('on each panel-show moves to the physical position, then shows and focuses', async () => {
    await startShowHandshake();
    host.log = [];
    host.send('panel-show', '120,340');
    await settle();
    expect(host.log).toEqual(['move 120 340', 'show', 'focus']);
    expect(consoleLines.slice(-2)).toEqual(['[panel] panel-show event received, payload=120,340', '[panel] shown']);

    host.log = [];
    host.send('panel-show', '-20,144');
    await settle();
    expect(host.log).toEqual(['move -20 144', 'show', 'focus']);
  });

  it('an empty or unusable payload shows the panel where it is', async () => {
    await startShowHandshake();
    for (const payload of ['', 'garbage', null]) {
      host.log = [];
      host.send('panel-show', payload);
      await settle();
      expect(host.log).toEqual(['show', 'focus']);
    }
  });

  it('an event sent in answer to panel_ready is handled after the listener is in place', async () => {
    // The host delivers a pending request as soon as panel_ready arrives.
    let deliver!: () => void;
    host.readyAnswer = new Promise((resolve) => {
      deliver = () => {
        host.send('panel-show', '-10,72');
        resolve(null);
      };
    });
    const started = startShowHandshake();
    await settle();
    deliver();
    await started;
    await settle();
    expect(host.log).toEqual(['hide', 'listen panel-show', 'invoke panel_ready', 'move -10 72', 'show', 'focus']);
  });

  it('events are handled one at a time in the order sent', async () => {
    await startShowHandshake();
    host.log = [];
    host.send('panel-show', '1,2');
    host.send('panel-show', '3,4');
    await settle();
    expect(host.log).toEqual(['move 1 2', 'show', 'focus', 'move 3 4', 'show', 'focus']);
  });

  it('a refused panel_ready or a failing hide does not stop the page from listening', async () => {
    host.failing.add('panel_ready');
    host.failing.add('hide');
    await expect(startShowHandshake()).resolves.toBeTypeOf('function');
    expect(host.log).toEqual(['hide', 'listen panel-show', 'invoke panel_ready']);
    host.log = [];
    host.send('panel-show', '5,6');
    await settle();
    expect(host.log).toEqual(['move 5 6', 'show', 'focus']);
  });

  it('a failing move still leaves the next event working', async () => {
    await startShowHandshake();
    host.failing.add('move');
    host.log = [];
    host.send('panel-show', '5,6');
    await settle();
    expect(consoleLines.some((l) => l.startsWith('[panel] panel-show failed:'))).toBe(true);
    host.failing.delete('move');
    host.log = [];
    host.send('panel-show', '7,8');
    await settle();
    expect(host.log).toEqual(['move 7 8', 'show', 'focus']);
  });
});

describe('PanelPage', () => {
  it('runs the handshake on mount, loads until it ends, and stops listening when torn down', async () => {
    let answerReady!: () => void;
    host.readyAnswer = new Promise((resolve) => (answerReady = () => resolve(null)));
    const { unmount } = render(PanelPage);
    await settle();
    expect(host.log).toEqual(['hide', 'listen panel-show', 'invoke panel_ready']);
    expect(screen.getByText('🐾 tidewisp')).toBeTruthy();
    expect(screen.getByText('加载中…')).toBeTruthy();
    answerReady();
    await settle();
    expect(screen.queryByText('加载中…')).toBeNull();
    unmount();
    await tick();
    expect(host.log.at(-1)).toBe('unlisten panel-show');
  });

  it('the close button asks the host to hide the panel', async () => {
    render(PanelPage);
    await settle();
    host.log = [];
    host.failing.add('hide_panel');
    await fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await settle();
    expect(host.log).toEqual(['invoke hide_panel']);
  });
});
