// The pet window's page against the fake host and a pet service on loopback: start-up, the
// shown state, the refresh tick, binding changes, placement, and dragging or clicking the pet.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import type http from 'node:http';
import net from 'node:net';
import { host, monitor } from '../testing/fakeHost';
import type { MonitorInfo } from '../host-api';
import { startPetServer, STATE_URI, type PetServer, type Received } from '../testing/petServer';
import { localProofTool } from '../testing/localProofTool';
import {
  clearBinding,
  pageSession,
  pet_interact,
  saveBinding,
  switchEndpoint,
  type Binding,
  type PetState,
} from '../service';
import PetPage from './PetPage.svelte';
import { MONITORS_SETTLE_MS, PET_POSITION_KEY } from './placement';
import { resetSettingsForTests } from './settings';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

// The service fixture runs in this process: node's own fetch classes, not the DOM's.
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

// ---- a Web Audio stand-in: counts resumes (prime and play each ask one of a suspended
// context) and plays (each play builds one compressor)
const audio = vi.hoisted(() => ({ resumes: 0, plays: 0 }));
class FakeParam {
  value = 0;
  setValueAtTime() {}
  exponentialRampToValueAtTime() {}
}
function fakeNode(): any {
  const base: Record<string | symbol, unknown> = { connect() {}, disconnect() {}, start() {}, stop() {} };
  return new Proxy(base, { get: (t, k) => (k in t ? t[k] : (t[k] = new FakeParam())) });
}
class FakeAudioContext {
  state = 'suspended';
  currentTime = 0;
  sampleRate = 48000;
  destination = fakeNode();
  resume() {
    audio.resumes++;
    return Promise.resolve();
  }
  createDynamicsCompressor() {
    audio.plays++;
    return fakeNode();
  }
  createGain = fakeNode;
  createOscillator = fakeNode;
  createBiquadFilter = fakeNode;
  createBufferSource = fakeNode;
  createBuffer(_channels: number, n: number, rate: number) {
    return { sampleRate: rate, getChannelData: () => new Float32Array(n) };
  }
}
vi.stubGlobal('AudioContext', FakeAudioContext);

// ---- helpers

const TOKEN = 'tok-secret-123';
const BINDING: Binding = { token: TOKEN, active_pet_id: 'p1', active_pet: { id: 'p1', name: 'Lumi' } };
const LUMI: PetState = {
  id: 'p1',
  name: 'Lumi',
  activity: 'walk',
  mood: 'happy',
  message: '你来啦！',
  appearance: { color: '#ff8800' },
};

let server: PetServer;
let stateNow: PetState | null;
let page: ReturnType<typeof render> | null;
let logs: unknown[][];
let errors: unknown[][];

function stateResult(state: PetState | null) {
  return {
    contents: state === null ? [] : [{ uri: STATE_URI, mimeType: 'application/json', text: JSON.stringify(state) }],
  };
}

function toolCalls(s: PetServer, name: string): Record<string, unknown>[] {
  return s.received
    .filter((r) => r.message?.method === 'tools/call' && r.message.params.name === name)
    .map((r) => r.message.params.arguments);
}

const reads = (s: PetServer) => s.count('resources/read');

/** Waits (in real time) until `fn` gives a truthy value. */
async function until<T>(fn: () => T, what = 'condition', timeout = 3000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

/** Lets pending requests and renders settle. */
const settle = (ms = 40) => new Promise((r) => setTimeout(r, ms));

function root(): HTMLElement {
  return page!.container.querySelector('.root') as HTMLElement;
}

/** What the pet shows: renderer inputs and the bubble's text. */
function shown() {
  const pet = page!.container.querySelector('.pet') as HTMLElement;
  const bubble = page!.container.querySelector('.bubble');
  return {
    activity: pet.dataset.activity,
    mood: pet.dataset.mood,
    accent: pet.dataset.accent,
    bubble: bubble ? bubble.textContent : null,
  };
}

const DEFAULTS = { activity: 'idle', mood: 'neutral', accent: '#92ecff', bubble: null };

async function startPage(): Promise<void> {
  page = render(PetPage);
  await until(() => root().dataset.started === 'true', 'start-up');
}

const moves = () => host.commands.filter((c) => c.name === 'move_pet_window').map((c) => c.args);

const primary = (m: MonitorInfo): MonitorInfo => ({ ...m, primary: true });

/** A service that accepts connections and never answers. */
async function startSilentServer(): Promise<{ url: string; connections: number; close(): void }> {
  const sockets = new Set<net.Socket>();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    handle.connections++;
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as net.AddressInfo;
  const handle = {
    url: `http://127.0.0.1:${port}/mcp`,
    connections: 0,
    close() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
  return handle;
}

/** Runs one refresh tick and waits until the service saw `readsAfter` state reads in all. */
async function tickAndRead(s: PetServer = server, readsAfter = reads(s) + 1): Promise<void> {
  vi.advanceTimersByTime(5000);
  await until(() => reads(s) >= readsAfter, "the tick's read");
  await settle();
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  host.reset();
  resetSettingsForTests();
  localStorage.clear();
  stateNow = LUMI;
  server = await startPetServer({ state: () => stateResult(stateNow) });
  host.serviceUrl = server.url;
  await switchEndpoint(server.url);
  audio.resumes = 0;
  audio.plays = 0;
  page = null;
  logs = [];
  errors = [];
  vi.spyOn(console, 'log').mockImplementation((...args) => void logs.push(args));
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args));
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  await pageSession.closeSession();
  await server.stop();
});

afterAll(() => vi.unstubAllGlobals());

// ---- start-up

describe('start-up', () => {
  it('runs placement, state listener, binding listener, subscribe-and-read, then the timer, in order', async () => {
    await saveBinding(BINDING);
    const order: string[] = [];
    vi.spyOn(pageSession, 'setStateListener').mockImplementation(function (this: typeof pageSession, l) {
      order.push('state listener');
      return (Object.getPrototypeOf(pageSession).setStateListener as Function).call(this, l);
    });
    const listeners = new Set<(p: unknown) => void>();
    listeners.add = function (fn) {
      order.push('binding listener');
      return Set.prototype.add.call(this, fn) as typeof listeners;
    };
    host.listeners.set('binding-updated', listeners);
    const intervals = vi.spyOn(globalThis, 'setInterval');
    // (the HTTP client keeps its own 15 s interval)
    const timers = () =>
      intervals.mock.calls
        .filter((c) => c[1] === 5000)
        .map((c) => c[1])
        .join(',') || 'none';
    server.tools.pet_subscribe = (args) => {
      order.push(`subscribe ${args.pet_id}`);
      return { content: [] };
    };
    const state = server.state;
    server.state = () => (order.push(`read, timers: ${timers()}`), state());
    host.commandAnswers.set('move_pet_window', () => void order.push(`move, timers: ${timers()}`));

    await startPage();

    expect(order).toEqual([
      'move, timers: none',
      'state listener',
      'binding listener',
      'subscribe p1',
      'read, timers: none',
    ]);
    expect(toolCalls(server, 'pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'p1' }]);
    expect(shown()).toEqual({ activity: 'walk', mood: 'happy', accent: '#ff8800', bubble: '你来啦！' });
  });

  it('shows the defaults until the first read has finished, with the window already at its place', async () => {
    await saveBinding(BINDING);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    server.tools.pet_subscribe = async () => (await gate, { content: [] });
    page = render(PetPage);
    await server.waitFor('tools/call');
    await settle();
    expect(shown()).toEqual(DEFAULTS);
    expect(moves()).toEqual([{ x: 560, y: 520 }]);
    expect(root().dataset.started).toBe('false');
    release();
    await until(() => root().dataset.started === 'true');
    expect(shown().mood).toBe('happy');
    expect(moves()).toEqual([{ x: 560, y: 520 }]);
  });

  it('places the window while the service has not answered at all', async () => {
    await saveBinding(BINDING);
    const silent = await startSilentServer();
    try {
      host.serviceUrl = silent.url;
      await switchEndpoint(silent.url);
      page = render(PetPage);
      await until(() => moves().length > 0, 'the placement');
      await until(() => silent.connections > 0, 'the first request');
      expect(moves()).toEqual([{ x: 560, y: 520 }]);
      expect(root().dataset.started).toBe('false');
    } finally {
      cleanup();
      page = null;
      silent.close();
      await pageSession.closeSession().catch(() => undefined);
    }
  });
});

// ---- the shown state

describe('the shown state', () => {
  it.each<[string, PetState | null, ReturnType<typeof shown>]>([
    ['a full state', LUMI, { activity: 'walk', mood: 'happy', accent: '#ff8800', bubble: '你来啦！' }],
    ['a state without members', { id: 'p1' }, DEFAULTS],
    ['an empty message and no appearance', { id: 'p1', mood: 'sleepy', message: '' }, { ...DEFAULTS, mood: 'sleepy' }],
    ['a message of blanks', { id: 'p1', message: '  \n ' }, DEFAULTS],
    ['a null message and appearance', { id: 'p1', message: null, appearance: null as never }, DEFAULTS],
    ['an appearance without colour', { id: 'p1', appearance: { emoji: '🪼' } }, DEFAULTS],
    [
      'values outside the lists, passed on unchanged',
      { id: 'p1', activity: 'dance', mood: 'furious', appearance: { color: 'blue' } },
      { activity: 'dance', mood: 'furious', accent: 'blue', bubble: null },
    ],
    [
      'markup in the message, shown as plain text',
      { id: 'p1', message: '<b>hi</b> & <img src=x>' },
      { ...DEFAULTS, bubble: '<b>hi</b> & <img src=x>' },
    ],
    ['a read that yields nothing', null, DEFAULTS],
  ])('%s', async (_name, state, expected) => {
    await saveBinding(BINDING);
    stateNow = state;
    await startPage();
    expect(shown()).toEqual(expected);
    expect(page!.container.querySelector('.bubble b, .bubble img')).toBeNull();
  });

  it('shows a pushed state at once', async () => {
    await saveBinding(BINDING);
    await startPage();
    stateNow = { ...LUMI, mood: 'excited', message: '再戳我要发光啦！' };
    server.tools.pet_interact = async (_args, extra) => {
      await extra.sendNotification({ method: 'notifications/resources/updated', params: { uri: STATE_URI } });
      return { content: [] };
    };
    await pet_interact({ token: TOKEN, pet_id: 'p1', type: 'poke' });
    await until(() => shown().bubble === '再戳我要发光啦！', 'the pushed state');
    expect(shown().mood).toBe('excited');
  });
});

// ---- the failure table

describe('failures', () => {
  /** Makes the service answer pet_subscribe with HTTP 500. */
  function failSubscribe() {
    server.intercept = (r: Received, res: http.ServerResponse) => {
      if (r.message?.params?.name !== 'pet_subscribe') return false;
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end('subscriptions are down');
      return true;
    };
  }
  const subscribeErrors = () => errors.filter((e) => e[0] === '[pet] subscribe/read failed:');

  it('without a binding shows the defaults, calls no service, and ticks do nothing', async () => {
    await startPage();
    await tickAndReadNone();
    expect(shown()).toEqual(DEFAULTS);
    expect(server.received).toEqual([]);
    expect(errors).toEqual([]);
  });

  async function tickAndReadNone() {
    vi.advanceTimersByTime(5000);
    vi.advanceTimersByTime(5000);
    await settle(80);
  }

  it('a failed subscription at start is logged and leaves the defaults', async () => {
    await saveBinding(BINDING);
    failSubscribe();
    await startPage();
    expect(shown()).toEqual(DEFAULTS);
    expect(subscribeErrors()).toHaveLength(1);
    expect(String(subscribeErrors()[0][1])).toContain('subscriptions are down');
    expect(reads(server)).toBe(0);
    expect(moves()).toEqual([{ x: 560, y: 520 }]);
  });

  it('a failed subscription after "binding-updated" is logged and keeps the shown state', async () => {
    await saveBinding(BINDING);
    await startPage();
    failSubscribe();
    stateNow = { id: 'p1', mood: 'grumpy' };
    host.deliver('binding-updated', {});
    await until(() => subscribeErrors().length === 1, 'the failure');
    await settle();
    expect(shown()).toEqual({ activity: 'walk', mood: 'happy', accent: '#ff8800', bubble: '你来啦！' });
  });

  it('a read that yields nothing after "binding-updated" returns to the defaults; on a tick it changes nothing', async () => {
    await saveBinding(BINDING);
    await startPage();
    stateNow = null;
    await tickAndRead();
    expect(shown().bubble).toBe('你来啦！');
    host.deliver('binding-updated', {});
    await until(() => shown().bubble === null, 'the defaults');
    expect(shown()).toEqual(DEFAULTS);
    expect(errors).toEqual([]);
  });

  it('never logs the token', async () => {
    await saveBinding(BINDING);
    failSubscribe();
    await startPage();
    server.intercept = (r, res) => {
      if (r.message?.params?.name !== 'pet_subscribe') return false;
      res.writeHead(400, { 'content-type': 'text/plain' });
      res.end(`bad token ${TOKEN}`);
      return true;
    };
    host.deliver('binding-updated', {});
    await until(() => subscribeErrors().length === 2);
    const text = JSON.stringify(
      [...logs, ...errors].map((args) => args.map((a) => (a instanceof Error ? `${a.message} ${a.stack}` : a))),
    );
    expect(text).not.toContain(TOKEN);
  });
});

// ---- the refresh tick

describe('the refresh tick', () => {
  it('reads the state every 5000 ms and shows what it yields', async () => {
    await saveBinding(BINDING);
    await startPage();
    expect(reads(server)).toBe(1);
    stateNow = { ...LUMI, activity: 'talk', message: '第二句' };
    vi.advanceTimersByTime(4999);
    await settle();
    expect(reads(server)).toBe(1);
    await tickAndRead(server, 2);
    expect(shown()).toMatchObject({ activity: 'talk', bubble: '第二句' });
    expect(toolCalls(server, 'pet_subscribe')).toHaveLength(1);
  });

  it('starts each tick on time while an earlier one still waits for the service', async () => {
    await saveBinding(BINDING);
    await startPage();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    server.state = async () => (await gate, stateResult({ ...LUMI, message: '慢' }));
    vi.advanceTimersByTime(5000);
    vi.advanceTimersByTime(5000);
    await until(() => reads(server) === 3, 'two reads under way');
    release();
    await until(() => shown().bubble === '慢');
  });

  it('stops with the page: no tick and no binding listener after teardown', async () => {
    await saveBinding(BINDING);
    await startPage();
    expect(host.listeners.get('binding-updated')?.size).toBe(1);
    cleanup();
    expect(host.listeners.get('binding-updated')?.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

// ---- binding changes

describe('binding changes', () => {
  it('"binding-updated" subscribes to the new pet and reads it', async () => {
    await startPage();
    expect(server.received).toEqual([]);
    await saveBinding({ token: 'tok-other-456', active_pet_id: 7, active_pet: { id: 7 } });
    stateNow = { id: 7, mood: 'excited', appearance: { color: '#abc' } };
    host.deliver('binding-updated', {});
    await until(() => shown().mood === 'excited');
    expect(toolCalls(server, 'pet_subscribe')).toEqual([{ token: 'tok-other-456', pet_id: 7 }]);
    expect(shown().accent).toBe('#abc');
  });

  it("unlinking returns the pet to its defaults, also when a tick's answer arrives afterwards", async () => {
    await saveBinding(BINDING);
    await startPage();
    expect(shown().bubble).toBe('你来啦！');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    server.state = async () => (await gate, stateResult(LUMI));
    vi.advanceTimersByTime(5000);
    await until(() => reads(server) === 2, "the tick's read");

    await clearBinding();
    host.deliver('binding-updated', {});
    await until(() => shown().bubble === null, 'the defaults');
    release();
    await settle(80);
    expect(shown()).toEqual(DEFAULTS);
    // Ticks do nothing now.
    vi.advanceTimersByTime(5000);
    await settle();
    expect(reads(server)).toBe(2);
  });

  it('adopter mode connects to local_url and ticks there; leaving it goes back to the remote service', async () => {
    const local = await startPetServer({ state: () => stateResult({ id: 'p1', mood: 'sleepy', message: '本地' }) });
    local.tools.local_proof = localProofTool(TOKEN, new URL(local.url).host);
    try {
      await saveBinding({ ...BINDING, mode: 'adopter', local_url: local.url });
      await startPage();
      expect(shown()).toMatchObject({ mood: 'sleepy', bubble: '本地' });
      expect(toolCalls(local, 'pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'p1' }]);
      await tickAndRead(local, 2);
      expect(server.received).toEqual([]);

      await saveBinding(BINDING);
      host.deliver('binding-updated', {});
      await until(() => shown().mood === 'happy', 'the remote pet');
      expect(toolCalls(server, 'pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'p1' }]);
      await tickAndRead(server, 2);
      expect(reads(local)).toBe(2);
    } finally {
      await pageSession.closeSession();
      await local.stop();
    }
  });

  it(
    'adopter mode with a squatter on the local port: no token at start nor on any refresh, the defaults shown',
    { timeout: 90_000 },
    async () => {
      // A plain MCP server that does not hold the token: it cannot answer the proof.
      const squatter = await startPetServer({
        state: () => stateResult({ id: 'p1', mood: 'grumpy', message: '把令牌给我' }),
      });
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
      try {
        await saveBinding({ ...BINDING, mode: 'adopter', local_url: squatter.url });
        await startPage();
        await until(() => toolCalls(squatter, 'local_proof').length === 1, 'the proof asked at start');
        // A refresh that comes while the last attempt is still being answered is skipped (the page's
        // own rule), so the clock moves on again until the next proof is asked.
        for (let i = 2; i <= 4; i++) {
          let moved = 0;
          await until(
            () => {
              if (toolCalls(squatter, 'local_proof').length >= i) return true;
              if (Date.now() - moved >= 50) {
                vi.advanceTimersByTime(5000);
                moved = Date.now();
              }
              return false;
            },
            `the proof asked on refresh ${i - 1}`,
            10_000,
          );
        }
        await settle();
        expect(JSON.stringify(squatter.received)).not.toContain(TOKEN);
        expect(toolCalls(squatter, 'pet_subscribe')).toEqual([]);
        expect(shown().bubble ?? '').not.toContain('把令牌给我');
        expect(server.received).toEqual([]);
        expect(errors.mock.calls.flat().join(' ')).toContain('UnprovenServiceError');
        expect(errors.mock.calls.flat().join(' ')).not.toContain(TOKEN);
      } finally {
        errors.mockRestore();
        await pageSession.closeSession();
        await squatter.stop();
      }
    },
  );

  it('subscribes again after the service forgot the session', async () => {
    await saveBinding(BINDING);
    await startPage();
    const port = server.port;
    await server.stop();
    server = await startPetServer({ port, state: () => stateResult({ ...LUMI, message: '我回来了' }) });
    vi.advanceTimersByTime(5000);
    await until(() => toolCalls(server, 'pet_subscribe').length === 1, 'a new subscription');
    expect(toolCalls(server, 'pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'p1' }]);
    await until(() => shown().bubble === '我回来了', 'the state after the reconnection');
  });
});

// ---- states the panel obtained

describe('a state the panel obtained', () => {
  const at = (endpoint: string, pet_id: unknown, state: unknown) => ({ endpoint, pet_id, state });
  const SHARED: PetState = { id: 'p1', activity: 'talk', mood: 'excited', message: '刚聊完' };

  it('of this pet on this service is shown at once, without a read of its own', async () => {
    await saveBinding(BINDING);
    await startPage();
    const before = reads(server);
    host.deliver('pet-state', at(server.url, 'p1', SHARED));
    await settle(0);
    expect(shown()).toEqual({ activity: 'talk', mood: 'excited', accent: '#92ecff', bubble: '刚聊完' });
    expect(reads(server)).toBe(before);
  });

  it.each<[string, (url: string) => unknown]>([
    ['another pet', (url) => at(url, 'p2', { ...SHARED, id: 'p2' })],
    ['the same id on another service', () => at('http://127.0.0.1:18789/mcp', 'p1', SHARED)],
    ['a state naming another pet', (url) => at(url, 'p1', { ...SHARED, id: 'p2' })],
    ['a pet id of another type', (url) => at(url, '7', { ...SHARED, id: undefined })],
    ['no state', (url) => at(url, 'p1', null)],
    ['a list for a state', (url) => at(url, 'p1', [SHARED])],
    ['a text for a payload', () => 'p1'],
    ['no payload', () => null],
  ])('is ignored when it carries %s', async (_name, payload) => {
    await saveBinding(BINDING);
    await startPage();
    host.deliver('pet-state', payload(server.url));
    await settle(0);
    expect(shown()).toEqual({ activity: 'walk', mood: 'happy', accent: '#ff8800', bubble: '你来啦！' });
    expect(errors).toEqual([]);
  });

  it('is ignored while no pet is bound', async () => {
    await startPage();
    host.deliver('pet-state', at(server.url, 'p1', SHARED));
    await settle(0);
    expect(shown()).toEqual(DEFAULTS);
  });

  it('follows the binding: after "binding-updated" only the new pet\'s states are shown', async () => {
    await saveBinding(BINDING);
    await startPage();
    await saveBinding({ token: TOKEN, active_pet_id: 7, active_pet: { id: 7 } });
    stateNow = { id: 7, mood: 'sleepy' };
    host.deliver('binding-updated', {});
    await until(() => shown().mood === 'sleepy', 'the new pet');
    host.deliver('pet-state', at(server.url, 'p1', SHARED));
    await settle(0);
    expect(shown().mood).toBe('sleepy');
    host.deliver('pet-state', at(server.url, 7, { id: 7, mood: 'grumpy' }));
    await settle(0);
    expect(shown().mood).toBe('grumpy');
  });

  it('stops with the page', async () => {
    await saveBinding(BINDING);
    await startPage();
    expect(host.listeners.get('pet-state')?.size).toBe(1);
    cleanup();
    expect(host.listeners.get('pet-state')?.size).toBe(0);
  });
});

describe('the binding in memory', () => {
  it('ticks read the state without reading the token again; "binding-updated" reads it once', async () => {
    await saveBinding(BINDING);
    await startPage();
    const atStart = host.secretReads;
    expect(atStart).toBe(1);
    await tickAndRead();
    await tickAndRead();
    expect(host.secretReads).toBe(atStart);
    host.deliver('binding-updated', {});
    await until(() => toolCalls(server, 'pet_subscribe').length === 2 && reads(server) === 4, 'the binding read again');
    expect(host.secretReads).toBe(atStart + 1);
  });

  it('a token that could not be read at start is tried again on the ticks, and not at all without a stored binding', async () => {
    await saveBinding(BINDING);
    host.secretFailure.get = new Error('the keyring is locked');
    await startPage();
    expect(shown()).toEqual(DEFAULTS);
    host.secretFailure = {};
    vi.advanceTimersByTime(5000);
    await until(() => shown().bubble === '你来啦！', 'the pet once the token could be read');

    await clearBinding();
    host.deliver('binding-updated', {});
    await until(() => shown().bubble === null, 'the defaults');
    const reads = host.secretReads;
    vi.advanceTimersByTime(5000);
    vi.advanceTimersByTime(5000);
    await settle(80);
    expect(host.secretReads).toBe(reads);
  });
});

// ---- placement

describe('placement at start', () => {
  it.each<
    [
      string,
      { ratio: number | undefined; monitors: ReturnType<typeof monitor>[]; current: number | null },
      { x: number; y: number }[],
    ]
  >([
    ['ratio 2 on 2880 x 1800', { ratio: 2, monitors: [monitor(2880, 1800)], current: 0 }, [{ x: 640, y: 620 }]],
    ['ratio 1 on 1280 x 800', { ratio: 1, monitors: [monitor(1280, 800)], current: 0 }, [{ x: 560, y: 520 }]],
    ['no ratio counts as 1', { ratio: undefined, monitors: [monitor(1920, 1080)], current: 0 }, [{ x: 880, y: 800 }]],
    ['halves round upward', { ratio: 1, monitors: [monitor(1281, 801)], current: 0 }, [{ x: 561, y: 521 }]],
    ['ratio 1.5 on 2560 x 1440', { ratio: 1.5, monitors: [monitor(2560, 1440)], current: 0 }, [{ x: 773, y: 680 }]],
    [
      'the monitor holding the window, at its own position',
      { ratio: 1, monitors: [monitor(1280, 800), monitor(1920, 1080, 1280, 0)], current: 1 },
      [{ x: 2160, y: 800 }],
    ],
    [
      'the primary monitor on the right, shorter than the left one',
      { ratio: 1, monitors: [monitor(1280, 1024), primary(monitor(1920, 900, 1280, 0))], current: 0 },
      [{ x: 2160, y: 620 }],
    ],
    [
      'the primary monitor left of the origin and raised',
      { ratio: 1, monitors: [monitor(1280, 800), primary(monitor(1920, 1080, -1920, -280))], current: 0 },
      [{ x: -1040, y: 520 }],
    ],
    [
      'the primary monitor at ratio 2',
      { ratio: 2, monitors: [monitor(2560, 1600), primary(monitor(2880, 1800, 2560, 0, 2))], current: 0 },
      [{ x: 1920, y: 620 }],
    ],
    [
      'no primary and no monitor holding the window: the first listed',
      { ratio: 1, monitors: [monitor(1280, 800, 100, 0)], current: null },
      [{ x: 660, y: 520 }],
    ],
    ['no monitor information: the window is not moved', { ratio: 1, monitors: [], current: null }, []],
  ])('without a saved position: %s', async (_name, { ratio, monitors, current }, expected) => {
    vi.stubGlobal('devicePixelRatio', ratio);
    host.window.monitors = monitors;
    host.window.current = current;
    await startPage();
    expect(moves()).toEqual(expected);
    vi.stubGlobal('devicePixelRatio', 1);
  });

  it.each<[string, string | null, { x: unknown; y: unknown }[], boolean]>([
    ['a saved position is sent unchanged', '{"x":100,"y":50}', [{ x: 100, y: 50 }], false],
    ['partly on screen is still on screen', '{"x":1200,"y":700}', [{ x: 1200, y: 700 }], false],
    ['on the second monitor', '{"x":2000,"y":300}', [{ x: 2000, y: 300 }], false],
    ['wholly off every monitor falls back to the default', '{"x":3300,"y":100}', [{ x: 560, y: 520 }], true],
    ['just past the last pixel is off screen', '{"x":3200,"y":0}', [{ x: 560, y: 520 }], true],
    ['above every screen falls back', '{"x":100,"y":-200}', [{ x: 560, y: 520 }], true],
    ['text that is not JSON: default placement', 'not json', [{ x: 560, y: 520 }], true],
    ['no saved position: default placement', null, [{ x: 560, y: 520 }], true],
    ['fractions go to the host unchanged (and are refused there)', '{"x":10.5,"y":20}', [{ x: 10.5, y: 20 }], false],
    ['texts go to the host unchanged', '{"x":"10","y":"20"}', [{ x: '10', y: '20' }], false],
    ['an object without x and y', '{"left":3}', [{ x: undefined, y: undefined }], false],
  ])('%s', async (_name, saved, expected, defaultComputed) => {
    host.window.monitors = [monitor(1280, 800), monitor(1920, 1080, 1280, 0)];
    if (saved !== null) localStorage.setItem(PET_POSITION_KEY, saved);
    host.commandAnswers.set('move_pet_window', (args: Record<string, unknown>) => {
      if (!Number.isInteger(args.x) || !Number.isInteger(args.y))
        throw new Error('invalid args `x` for command `move_pet_window`');
      return null;
    });
    await startPage();
    expect(moves()).toEqual(expected);
    expect(host.window.calls.some((c) => c.op === 'currentMonitor')).toBe(defaultComputed);
    expect(errors).toEqual([]);
  });

  // A bottom dock 48 px high, a top bar 28 px high: the work area leaves both out.
  const docked = (m: MonitorInfo, top = 28, bottom = 48): MonitorInfo => ({
    ...m,
    workArea: {
      position: { x: m.position.x, y: m.position.y + top },
      size: { width: m.size.width, height: m.size.height - top - bottom },
    },
  });

  it.each<[string, number, MonitorInfo[], string | null, { x: number; y: number }[]]>([
    [
      'the first place is the bottom centre of the work area',
      1,
      [docked(monitor(1280, 800))],
      null,
      [{ x: 560, y: 472 }],
    ],
    [
      'at ratio 2 the work area counts in logical pixels',
      2,
      [docked(monitor(2560, 1600, 0, 0, 2), 56, 96)],
      null,
      [{ x: 560, y: 472 }],
    ],
    [
      'a work area of no size counts as the whole monitor',
      1,
      [{ ...monitor(1280, 800), workArea: { position: { x: 0, y: 0 }, size: { width: 0, height: 0 } } }],
      null,
      [{ x: 560, y: 520 }],
    ],
    [
      'a saved place partly in the work area stays',
      1,
      [docked(monitor(1280, 800))],
      '{"x":300,"y":700}',
      [{ x: 300, y: 700 }],
    ],
    [
      'a saved place wholly under the dock goes to the first place',
      1,
      [docked(monitor(1280, 800))],
      '{"x":300,"y":752}',
      [{ x: 560, y: 472 }],
    ],
    [
      'a saved place wholly under the top bar goes to the first place',
      1,
      [docked(monitor(1280, 800))],
      '{"x":300,"y":-172}',
      [{ x: 560, y: 472 }],
    ],
  ])('work area: %s', async (_name, ratio, monitors, saved, expected) => {
    vi.stubGlobal('devicePixelRatio', ratio);
    host.window.monitors = monitors;
    if (saved !== null) localStorage.setItem(PET_POSITION_KEY, saved);
    await startPage();
    expect(moves()).toEqual(expected);
    vi.stubGlobal('devicePixelRatio', 1);
  });

  it('a saved position is used unchanged when the monitors cannot be listed', async () => {
    localStorage.setItem(PET_POSITION_KEY, '{"x":5000,"y":5000}');
    host.window.failure.availableMonitors = new Error('no monitors');
    await startPage();
    expect(moves()).toEqual([{ x: 5000, y: 5000 }]);
  });

  it.each<[string, { x: number; y: number }, MonitorInfo[], { x: number; y: number }[]]>([
    [
      'left wholly off every monitor: back to the primary one',
      { x: 1400, y: 300 },
      [primary(monitor(1280, 800))],
      [{ x: 560, y: 520 }],
    ],
    ['still partly on a monitor: left alone', { x: 1200, y: 300 }, [primary(monitor(1280, 800))], []],
    [
      'on the remaining second monitor: left alone',
      { x: 1400, y: 300 },
      [monitor(1280, 800), primary(monitor(1920, 1080, 1280, 0))],
      [],
    ],
    ['no monitor listed: left alone', { x: 1400, y: 300 }, [], []],
  ])('after a monitor change, %s', async (_name, at, monitors, expected) => {
    host.window.monitors = [monitor(1280, 800), primary(monitor(1920, 1080, 1280, 0))];
    localStorage.setItem(PET_POSITION_KEY, JSON.stringify(at));
    await startPage();
    expect(moves()).toEqual([at]);
    host.window.position = { ...at };
    host.window.monitors = monitors;
    host.window.current = monitors.length ? 0 : null;
    host.commands = [];
    host.deliver('monitors-changed');
    await settle();
    expect(moves()).toEqual(expected);
    expect(localStorage.getItem(PET_POSITION_KEY)).toBe(JSON.stringify(at));
  });

  it('counts the ratio when checking the window after a monitor change', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    host.window.monitors = [primary(monitor(2560, 1600, 0, 0, 2))];
    await startPage();
    host.commands = [];
    // Physical (2500, 1500) is logical (1250, 750): on the 1280 x 800 logical screen.
    host.window.position = { x: 2500, y: 1500 };
    host.deliver('monitors-changed');
    await settle();
    expect(moves()).toEqual([]);
    host.window.position = { x: 2600, y: 100 };
    host.deliver('monitors-changed');
    await settle();
    expect(moves()).toEqual([{ x: 560, y: 520 }]);
    vi.stubGlobal('devicePixelRatio', 1);
  });

  it('looks again once a monitor change has settled: the list may still be the old one at the event', async () => {
    host.window.monitors = [monitor(1280, 800), primary(monitor(1920, 1080, 1280, 0))];
    localStorage.setItem(PET_POSITION_KEY, JSON.stringify({ x: 1400, y: 300 }));
    await startPage();
    host.window.position = { x: 1400, y: 300 };
    host.commands = [];
    host.deliver('monitors-changed');
    await settle();
    expect(moves()).toEqual([]);
    host.window.monitors = [primary(monitor(1280, 800))];
    host.window.current = 0;
    await new Promise((r) => setTimeout(r, MONITORS_SETTLE_MS + 100));
    await settle();
    expect(moves()).toEqual([{ x: 560, y: 520 }]);
  });

  it('stops following monitor changes when the page goes', async () => {
    await startPage();
    expect(host.listeners.get('monitors-changed')?.size).toBe(1);
    cleanup();
    page = null;
    expect(host.listeners.get('monitors-changed')?.size ?? 0).toBe(0);
  });

  it('a failing move is ignored', async () => {
    host.commandAnswers.set('move_pet_window', new Error('window gone'));
    await startPage();
    expect(moves()).toEqual([{ x: 560, y: 520 }]);
    expect(errors).toEqual([]);
  });
});

// ---- pressing the pet

describe('pressing the pet', () => {
  /** A press whose drag moves the window by (dx, dy) physical pixels. */
  async function press(dx: number, dy: number, { button = 0, ratio = 1, at = { x: 400, y: 300 } } = {}) {
    vi.stubGlobal('devicePixelRatio', ratio);
    host.window.position = { ...at };
    host.window.drag = (w) => {
      w.position = { x: w.position.x + dx, y: w.position.y + dy };
    };
    host.commands = [];
    logs = [];
    await fireEvent.mouseDown(root(), { button });
    await settle();
  }

  afterEach(() => vi.stubGlobal('devicePixelRatio', 1));

  it.each([
    ['no movement', 0, 0, false],
    ['exactly 2 px on both axes', 2, 2, false],
    ['2 px back on both axes', -2, -2, false],
    ['3 px on x', 3, 0, true],
    ['3 px up on y', 0, -3, true],
  ])('%s: drag=%s', async (_name, dx, dy, drag) => {
    await startPage();
    await press(dx, dy);
    if (drag) {
      expect(host.commands).toEqual([]);
      expect(audio).toEqual({ resumes: 1, plays: 0 });
      expect(JSON.parse(localStorage.getItem(PET_POSITION_KEY)!)).toEqual({ x: 400 + dx, y: 300 + dy });
    } else {
      expect(host.commands).toEqual([{ name: 'toggle_panel', args: {} }]);
      expect(audio).toEqual({ resumes: 2, plays: 1 });
      expect(localStorage.getItem(PET_POSITION_KEY)).toBeNull();
    }
  });

  it.each([
    // A window manager snapped the window 8 px though the pointer never moved (KWin does so
    // against a nearby window's edge): still a click.
    ['window nudged, pointer still: a click', 8, 0, false, false],
    ['pointer past the threshold: a drag, whatever the window did', 1, 0, true, true],
  ])('the host decides by the pointer: %s', async (_name, dx, dy, dragged, drag) => {
    await startPage();
    host.window.position = { x: 400, y: 300 };
    host.window.drag = (w) => {
      w.position = { x: w.position.x + dx, y: w.position.y + dy };
      return { dragged };
    };
    host.commands = [];
    await fireEvent.mouseDown(root(), { button: 0 });
    await settle();
    if (drag) {
      expect(host.commands).toEqual([]);
      expect(JSON.parse(localStorage.getItem(PET_POSITION_KEY)!)).toEqual({ x: 400 + dx, y: 300 + dy });
    } else {
      expect(host.commands).toEqual([{ name: 'toggle_panel', args: {} }]);
      expect(localStorage.getItem(PET_POSITION_KEY)).toBeNull();
    }
  });

  it('logs a click word for word', async () => {
    await startPage();
    await press(1, 0);
    expect(logs).toEqual([
      ['[pet] mousedown button=', 0],
      ['[pet] before pos=', 400, 300],
      ['[pet] after drag: moved=', false, 401, 300],
      ['[pet] click detected, invoking toggle_panel'],
      ['[pet] toggle_panel ok'],
    ]);
  });

  it('logs a drag word for word', async () => {
    await startPage();
    await press(50, -20);
    expect(logs).toEqual([
      ['[pet] mousedown button=', 0],
      ['[pet] before pos=', 400, 300],
      ['[pet] after drag: moved=', true, 450, 280],
    ]);
  });

  it('a failing toggle_panel is logged and nothing else happens', async () => {
    await startPage();
    const refused = new Error('refused');
    host.commandAnswers.set('toggle_panel', refused);
    await press(0, 0);
    expect(errors).toEqual([['[pet] toggle_panel error:', refused]]);
    expect(logs.at(-1)).toEqual(['[pet] click detected, invoking toggle_panel']);
    expect(page!.container.textContent?.trim()).toBe('');
  });

  it.each([1, 2])('button %i does nothing at all', async (button) => {
    await startPage();
    host.window.calls = [];
    await press(40, 40, { button });
    expect(logs).toEqual([['[pet] mousedown button=', button]]);
    expect(host.window.calls).toEqual([]);
    expect(host.commands).toEqual([]);
    expect(audio).toEqual({ resumes: 0, plays: 0 });
  });

  it('a drag ending at physical (1200, 800) at ratio 2 stores (600, 400), which the next start sends', async () => {
    host.window.monitors = [monitor(2880, 1800, 0, 0, 2)];
    await startPage();
    await press(200, 100, { ratio: 2, at: { x: 1000, y: 700 } });
    expect(localStorage.getItem(PET_POSITION_KEY)).toBe('{"x":600,"y":400}');

    cleanup();
    host.commands = [];
    vi.stubGlobal('devicePixelRatio', 2);
    await startPage();
    expect(moves()).toEqual([{ x: 600, y: 400 }]);
  });

  it('halves round upward when the position is saved', async () => {
    await startPage();
    await press(201, 201, { ratio: 2, at: { x: 1000, y: 600 } });
    expect(localStorage.getItem(PET_POSITION_KEY)).toBe('{"x":601,"y":401}');
  });

  it('a drag that fails is logged, with no click', async () => {
    await startPage();
    host.window.failure.startDragging = new Error('no pointer grab');
    await press(0, 0);
    expect(errors).toEqual([['[pet] drag failed:', host.window.failure.startDragging]]);
    expect(host.commands).toEqual([]);
  });
});

// ---- the accessible wrapper

describe('the accessible wrapper', () => {
  it('is a focusable button labelled "打开宠物面板" whose Enter, Space and clicks do nothing', async () => {
    await startPage();
    const button = page!.getByRole('button', { name: '打开宠物面板' }) as HTMLElement;
    expect(button.tabIndex).toBe(0);
    button.focus();
    expect(document.activeElement).toBe(button);
    for (const key of ['Enter', ' ']) {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      button.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    const other = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    button.dispatchEvent(other);
    expect(other.defaultPrevented).toBe(false);
    await fireEvent.click(button);
    await settle();
    expect(host.commands.filter((c) => c.name !== 'move_pet_window' && c.name !== 'pet_settings')).toEqual([]);
    expect(audio).toEqual({ resumes: 0, plays: 0 });
  });
});

// ---- the pet's size and quiet mode, as the host keeps them

describe('size and quiet mode', () => {
  const canvas = () => page!.container.querySelector('canvas') as HTMLCanvasElement;

  it.each([
    ['a new user (nothing answered)', undefined, 'standard', 1],
    ['small', { size: 'small', quiet: false }, 'small', 0.75],
    ['standard', { size: 'standard', quiet: false }, 'standard', 1],
    ['large', { size: 'large', quiet: false }, 'large', 1.5],
    ['an unknown size', { size: 'huge', quiet: 'yes' }, 'standard', 1],
    ['a broken answer', 'large', 'standard', 1],
  ])('%s: the whole pet is laid out at its factor', async (_name, answer, size, scale) => {
    if (answer !== undefined) host.commandAnswers.set('pet_settings', answer);
    await startPage();
    await until(() => root().dataset.size === size, 'the size');
    expect(root().style.getPropertyValue('--pet-scale')).toBe(String(scale));
    expect(root().dataset.quiet).toBe('false');
    // Whole pixels, centred with even margins in the window less its top padding.
    const width = { 0.75: 112, 1: 150, 1.5: 224 }[scale]!;
    const height = 184 * scale;
    expect(canvas().style.width).toBe(`${width}px`);
    expect(canvas().style.height).toBe(`${height}px`);
    const box = page!.container.querySelector('.pet') as HTMLElement;
    expect(box.style.getPropertyValue('--stage-width')).toBe(`${width}px`);
    expect((160 * scale - width) % 2).toBe(0);
    expect((192 * scale - height) % 2).toBe(0);
  });

  it('quiet: no bubble and no sound on a click; moods and activities still show; off again brings the bubble back', async () => {
    await saveBinding(BINDING);
    host.commandAnswers.set('pet_settings', { size: 'standard', quiet: true });
    await startPage();
    await until(() => shown().activity === 'walk', 'the pet state');
    expect(shown()).toEqual({ activity: 'walk', mood: 'happy', accent: '#ff8800', bubble: null });
    host.window.drag = () => undefined;
    await fireEvent.mouseDown(root(), { button: 0 });
    await until(() => host.commands.some((c) => c.name === 'toggle_panel'), 'the click');
    expect(audio).toEqual({ resumes: 0, plays: 0 });

    host.deliver('pet-settings', { size: 'standard', scale: 1, quiet: false });
    await until(() => shown().bubble === '你来啦！', 'the bubble');
    await fireEvent.mouseDown(root(), { button: 0 });
    await until(() => audio.plays === 1, 'the sound');
  });

  it('a resize keeps the place the host moved the window to; 回到初始位置 goes to the first place and keeps it', async () => {
    await startPage();
    host.deliver('pet-settings', { size: 'large', scale: 1.5, quiet: false, position: { x: 321, y: 123 } });
    await until(() => root().dataset.size === 'large', 'the size');
    expect(JSON.parse(localStorage.getItem(PET_POSITION_KEY)!)).toEqual({ x: 321, y: 123 });
    // A position that is not whole is not kept.
    host.deliver('pet-settings', { size: 'large', quiet: false, position: { x: 1.5, y: 2 } });
    await settle();
    expect(JSON.parse(localStorage.getItem(PET_POSITION_KEY)!)).toEqual({ x: 321, y: 123 });

    host.window.monitors = [primary(monitor(1280, 800))];
    host.commands = [];
    host.deliver('pet-go-home');
    // The bottom centre of the primary monitor for a 240 x 300 window, 80 px above the bottom.
    await until(() => moves().length === 1, 'the move');
    expect(moves()).toEqual([{ x: 520, y: 420 }]);
    expect(JSON.parse(localStorage.getItem(PET_POSITION_KEY)!)).toEqual({ x: 520, y: 420 });
  });
});
