// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type http from 'node:http';
import { host } from '../testing/fakeHost';
import { localProofTool } from '../testing/localProofTool';
import { HostError } from '../host-api/errors';
import {
  DEFAULT_STATE,
  freePort,
  startPetServer,
  STATE_URI,
  type PetServer,
  type Received,
} from '../testing/petServer';
import { bridgeFetch } from './bridgeFetch';
import { isUnreachable, ServiceSession } from './session';
import { pet_chat, pet_subscribe, readPetState } from './operations';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

let server: PetServer;
let session: ServiceSession;
/** What bridgeFetch was asked and what it answered, in order. */
let fetched: { method: string | undefined; status: number }[];

const spyFetch = async (url: string | URL, init?: RequestInit) => {
  const response = await bridgeFetch(url, init);
  fetched.push({ method: init?.method, status: response.status });
  return response;
};

function newSession(url: string): ServiceSession {
  return new ServiceSession(url, spyFetch);
}

const subscribe = () => pet_subscribe({ token: 'tok-1', pet_id: 'p1' }, session);

/** A tool that answers only when the test lets it. */
function hangingTool() {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  return {
    release,
    tool: async () => {
      await gate;
      return { content: [{ type: 'text' as const, text: 'late' }] };
    },
  };
}

beforeEach(async () => {
  host.reset();
  fetched = [];
  server = await startPetServer();
  session = newSession(server.url);
});

afterEach(async () => {
  vi.useRealTimers();
  await session.closeSession();
  await server.stop();
});

describe('the first call on a page', () => {
  it('handshakes as id 0, sends initialized with session and revision, keeps the GET local, then calls as id 1', async () => {
    await subscribe();

    const [init, initialized, call, ...rest] = server.received;
    expect(rest).toEqual([]);
    expect(init).toMatchObject({ http: 'POST', sessionId: undefined, protocolVersion: undefined });
    expect(init.message).toEqual({
      jsonrpc: '2.0',
      id: 0,
      method: 'initialize',
      params: {
        protocolVersion: '2025-11-25',
        capabilities: {},
        clientInfo: { name: 'tidewisp-pet-desktop', version: '0.1.0' },
      },
    });
    expect(init.contentType).toBe('application/json');
    expect(init.accept).toBe('application/json, text/event-stream');

    expect(initialized.message).toEqual({ jsonrpc: '2.0', method: 'notifications/initialized' });
    expect(initialized.sessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(initialized.protocolVersion).toBe('2025-11-25');

    expect(call.message).toMatchObject({
      id: 1,
      method: 'tools/call',
      params: { name: 'pet_subscribe', arguments: { token: 'tok-1', pet_id: 'p1' } },
    });
    expect(call).toMatchObject({ sessionId: initialized.sessionId, protocolVersion: '2025-11-25' });

    // The stand-alone stream's GET was answered 405 by bridgeFetch and never reached the host.
    expect(fetched).toEqual([
      { method: 'POST', status: 200 },
      { method: 'POST', status: 202 },
      { method: 'GET', status: 405 },
      { method: 'POST', status: 200 },
    ]);
    expect(host.sent.map((s) => s.method)).toEqual(['POST', 'POST', 'POST']);
  });

  it('shares one connection attempt between callers and reuses the connection', async () => {
    const clients = await Promise.all([session.getSession(), session.getSession(), session.getSession()]);
    expect(new Set(clients).size).toBe(1);
    await Promise.all([subscribe(), subscribe()]);
    expect(server.count('initialize')).toBe(1);
    expect(
      server.received
        .filter((r) => r.message?.method === 'tools/call')
        .map((r) => r.message.id)
        .sort(),
    ).toEqual([1, 2]);
  });
});

describe('bridgeFetch', () => {
  it.each([
    ['GET', { method: 'GET' }],
    ['no method', {}],
    ['no options', undefined],
  ])('answers %s with 405 without asking the host', async (_name, init) => {
    const response = await bridgeFetch(server.url, init as RequestInit | undefined);
    expect(response.status).toBe(405);
    expect(host.sent).toEqual([]);
  });

  it('passes method, URL, every header and the body to the host', async () => {
    await bridgeFetch(new URL(server.url), {
      method: 'POST',
      headers: new Headers({ 'content-type': 'application/json', 'mcp-session-id': 's-1' }),
      body: '{"a":1}',
    });
    expect(host.sent).toEqual([
      {
        method: 'POST',
        url: server.url,
        headers: { 'content-type': 'application/json', 'mcp-session-id': 's-1' },
        body: '{"a":1}',
      },
    ]);
  });
});

/** Answers tools/call with a fixed HTTP response; everything else goes to the MCP server. */
function answerCall(status: number, contentType: string | null, body: string) {
  return (r: Received, res: http.ServerResponse) => {
    if (r.message?.method !== 'tools/call') return false;
    res.writeHead(status, contentType ? { 'content-type': contentType } : {});
    res.end(body);
    return true;
  };
}

describe('failures reach the caller with their own texts', () => {
  const refusal = new Error('http.send: URL outside the allowed scope');

  it.each([
    {
      name: 'non-2xx status, with the body text',
      setup: () => (server.intercept = answerCall(503, 'text/plain', 'pet service resting')),
      message: 'Streamable HTTP error: Error POSTing to endpoint: pet service resting',
      code: 503,
    },
    {
      name: 'status no Response can carry (600)',
      setup: () => (server.intercept = answerCall(600, 'text/plain', 'odd')),
      message: 'Streamable HTTP error: Error POSTing to endpoint: odd',
      code: 600,
    },
    {
      name: 'text/plain answer to a request',
      setup: () => (server.intercept = answerCall(200, 'text/plain', 'hello')),
      message: 'Streamable HTTP error: Unexpected content type: text/plain',
      code: -1,
    },
    {
      name: '204 answer to a request (no body, no content type)',
      setup: () => (server.intercept = answerCall(204, null, '')),
      message: 'Streamable HTTP error: Unexpected content type: null',
      code: -1,
    },
    {
      name: 'JSON-RPC error answer',
      setup: () =>
        (server.tools.pet_subscribe = () => {
          throw Object.assign(new Error('no such pet'), { code: 4004 });
        }),
      message: 'MCP error 4004: no such pet',
      code: 4004,
    },
    {
      name: 'a revision outside the accepted list',
      setup: () => (server.revision = '1999-01-01'),
      message: "Server's protocol version is not supported: 1999-01-01",
      code: undefined,
    },
  ])('$name', async ({ setup, message, code }) => {
    setup();
    const err = await subscribe().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(message);
    expect((err as { code?: number }).code).toBe(code);
  });

  it('a refused handshake 404 is not taken for a forgotten session', async () => {
    server.intercept = (r, res) => {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('nothing here');
      return true;
    };
    await expect(subscribe()).rejects.toThrow('Streamable HTTP error: Error POSTing to endpoint: nothing here');
    expect(server.methods()).toEqual(['initialize']);
  });

  it('an unsupported revision closes the attempt; the next call makes a new one', async () => {
    server.revision = '1999-01-01';
    await expect(subscribe()).rejects.toThrow('not supported');
    expect(server.methods()).toEqual(['initialize']);
    server.revision = undefined;
    await subscribe();
    expect(server.methods()).toEqual(['initialize', 'initialize', 'notifications/initialized', 'tools/call']);
  });

  it('accepts "2024-10-07" and sends it as the revision header afterwards', async () => {
    server.revision = '2024-10-07';
    await subscribe();
    expect(server.received.slice(1).map((r) => r.protocolVersion)).toEqual(['2024-10-07', '2024-10-07']);
  });

  it('passes a refusal of the host on unchanged', async () => {
    host.before = () => {
      throw refusal;
    };
    await expect(subscribe()).rejects.toBe(refusal);
    host.before = null;
    await subscribe(); // the failed attempt was dropped
    host.before = (req) => {
      if (req.body && String(new TextDecoder().decode(req.body as Uint8Array)).includes('pet_subscribe')) throw refusal;
    };
    await expect(subscribe()).rejects.toBe(refusal);
  });

  it('times out after 60000 ms with -32001, tells the service, and ignores the late answer', async () => {
    const slow = hangingTool();
    server.tools.pet_chat = slow.tool;
    await session.getSession();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let settled = false;
    const outcome = pet_chat({ token: 'tok-1', pet_id: 'p1', session_id: 's', message: 'hi' }, undefined, session)
      .catch((e: unknown) => e)
      .finally(() => (settled = true));
    await server.waitFor('tools/call');
    vi.advanceTimersByTime(59_999);
    await new Promise((r) => setImmediate(r));
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    const err = (await outcome) as Error & { code?: number };
    expect(err.message).toBe('MCP error -32001: Request timed out');
    expect(err.code).toBe(-32001);
    await server.waitFor('notifications/cancelled');
    const cancel = server.received.find((r) => r.message?.method === 'notifications/cancelled')!;
    expect(cancel.message.params).toMatchObject({ requestId: 1, reason: expect.any(String) });
    vi.useRealTimers();
    slow.release();
    await expect(subscribe()).resolves.toBeUndefined(); // the connection carries on
  });

  it('closing fails a waiting request with -32000 and cancels its HTTP request', async () => {
    const slow = hangingTool();
    server.tools.pet_chat = slow.tool;
    const outcome = pet_chat(
      { token: 'tok-1', pet_id: 'p1', session_id: 's', message: 'hi' },
      undefined,
      session,
    ).catch((e: unknown) => e);
    await server.waitFor('tools/call');
    await session.closeSession();
    const err = (await outcome) as Error & { code?: number };
    expect(err.message).toBe('MCP error -32000: Connection closed');
    expect(err.code).toBe(-32000);
    expect(host.cancelled).toBe(1);
    slow.release();
    expect(server.methods().filter((m) => m === 'DELETE' || m === 'GET')).toEqual([]);
  });
});

describe('pushed state', () => {
  const notifyingTool = (uri: string) => async (_args: unknown, extra: any) => {
    await extra.sendNotification({ method: 'notifications/resources/updated', params: { uri } });
    return { content: [{ type: 'text' as const, text: 'ok' }] };
  };

  it('reads the state once and hands it to the listener registered after the connection was made', async () => {
    server.tools.pet_interact = notifyingTool(STATE_URI);
    await session.getSession();
    const seen = vi.fn();
    session.setStateListener(seen);
    await pet_interact_poke();
    await vi.waitFor(() => expect(seen).toHaveBeenCalledTimes(1));
    expect(seen).toHaveBeenCalledWith(DEFAULT_STATE);
    expect(server.count('resources/read')).toBe(1);
    const call = server.received.findIndex((r) => r.message?.method === 'tools/call');
    expect(server.methods().indexOf('resources/read')).toBeGreaterThan(call);
  });

  it.each([
    ['another uri', 'pet://other/state', true],
    ['no listener', STATE_URI, false],
  ])('%s: no read', async (_name, uri, withListener) => {
    server.tools.pet_interact = notifyingTool(uri);
    const seen = vi.fn();
    if (withListener) session.setStateListener(seen);
    await pet_interact_poke();
    await subscribe(); // anything the notification started would have been sent by now
    expect(server.count('resources/read')).toBe(0);
    expect(seen).not.toHaveBeenCalled();
  });

  it('a read that yields nothing does not call the listener', async () => {
    server.tools.pet_interact = notifyingTool(STATE_URI);
    server.state = () => ({ contents: [] });
    const seen = vi.fn();
    session.setStateListener(seen);
    await pet_interact_poke();
    await vi.waitFor(() => expect(server.count('resources/read')).toBe(1));
    await subscribe();
    expect(seen).not.toHaveBeenCalled();
  });

  async function pet_interact_poke() {
    const { pet_interact } = await import('./operations');
    await pet_interact({ token: 'tok-1', pet_id: 'p1', type: 'poke' }, session);
  }
});

describe('the token away from home', () => {
  it('goes only after a proof right before each call: a listener that stops proving gets the next call not at all', async () => {
    const other = await startPetServer();
    other.tools.local_proof = localProofTool('tok-1', new URL(other.url).host);
    try {
      await session.switchEndpoint(other.url);
      await subscribe();
      expect(
        other.received.filter((r) => r.message?.method === 'tools/call').map((r) => r.message.params.name),
      ).toEqual(['local_proof', 'pet_subscribe']);
      // Another program answers on the same port now (same connection, same session id).
      delete other.tools.local_proof;
      other.received.length = 0;
      const failed = await pet_chat(
        { token: 'tok-1', pet_id: 'p1', session_id: 's', message: 'hi' },
        undefined,
        session,
      ).catch((e: unknown) => e);
      expect(failed).toBeInstanceOf(Error);
      expect((failed as Error).name).toBe('UnprovenServiceError');
      expect((failed as Error).message).not.toContain('tok-1');
      expect(JSON.stringify(other.received)).not.toContain('tok-1');
      expect(other.received.map((r) => r.message?.params?.name).filter(Boolean)).toEqual(['local_proof']);
      // Back home: no question asked.
      await session.switchEndpoint(server.url);
      server.received.length = 0;
      await subscribe();
      expect(
        server.received.filter((r) => r.message?.method === 'tools/call').map((r) => r.message.params.name),
      ).toEqual(['pet_subscribe']);
    } finally {
      await session.closeSession();
      await other.stop();
    }
  });
});

describe('connection life', () => {
  it('a first call against an unreachable service fails; the next makes a new attempt', async () => {
    const port = await freePort();
    session = newSession(`http://127.0.0.1:${port}/mcp`);
    await expect(subscribe()).rejects.toThrow(/^network error: .*ECONNREFUSED/);
    const late = await startPetServer({ port });
    try {
      await subscribe();
      expect(late.methods()).toEqual(['initialize', 'notifications/initialized', 'tools/call']);
    } finally {
      await session.closeSession();
      await late.stop();
    }
  });

  it('a connection made after failed attempts tells the page, which had nothing set up there', async () => {
    const port = await freePort();
    session = newSession(`http://127.0.0.1:${port}/mcp`);
    const reconnected = vi.fn();
    session.setReconnectListener(reconnected);
    const err = await subscribe().catch((e: unknown) => e);
    expect(isUnreachable(err)).toBe(true);
    const late = await startPetServer({ port });
    try {
      await subscribe();
      await vi.waitFor(() => expect(reconnected).toHaveBeenCalledTimes(1));
      await subscribe();
      await new Promise((r) => setTimeout(r, 20));
      expect(reconnected).toHaveBeenCalledTimes(1);
    } finally {
      await session.closeSession();
      await late.stop();
    }
  });

  it('tells a service out of reach from one that answers', async () => {
    await subscribe();
    // Refused on the way: out of reach.
    host.before = () => {
      host.before = null;
      throw new HostError('unavailable', 'connection refused by 127.0.0.1:1');
    };
    expect(isUnreachable(await subscribe().catch((e: unknown) => e))).toBe(true);
    // The host's own refusals say nothing about the service being there.
    for (const [code, refusal] of [
      [
        'too_large',
        'response from 127.0.0.1:1 refused: it declares a body of 104857600 bytes, more than the limit of 16777216 bytes (16 MiB)',
      ],
      [
        'out_of_scope',
        'redirect refused: URL not allowed by the HTTP scope: https://elsewhere.example/ (host not allowed)',
      ],
      ['forbidden', 'refused http.send: not allowed by the permission set'],
    ] as const) {
      host.before = () => {
        host.before = null;
        throw new HostError(code, refusal);
      };
      expect([refusal, isUnreachable(await subscribe().catch((e: unknown) => e))]).toEqual([refusal, false]);
    }
    // A gateway that cannot reach the service: out of reach; the service's own errors are not.
    for (const [status, out] of [
      [502, true],
      [503, true],
      [504, true],
      [500, false],
      [400, false],
    ] as const) {
      server.intercept = (r, res) => {
        if (r.message?.method !== 'tools/call') return false;
        server.intercept = undefined;
        res.writeHead(status, { 'content-type': 'text/plain' }).end('upstream');
        return true;
      };
      expect([status, isUnreachable(await subscribe().catch((e: unknown) => e))]).toEqual([status, out]);
    }
    server.tools.pet_subscribe = () => {
      throw Object.assign(new Error('unknown pet'), { code: 4004 });
    };
    expect(isUnreachable(await subscribe().catch((e: unknown) => e))).toBe(false);
  });

  it('a call that finds the service unreachable fails and the connection stays in use', async () => {
    await subscribe();
    const unreachable = new Error('network error: connect ECONNREFUSED');
    host.before = () => {
      host.before = null;
      throw unreachable;
    };
    await expect(subscribe()).rejects.toBe(unreachable);
    await subscribe();
    expect(server.count('initialize')).toBe(1);
    expect(server.received.at(-1)?.message.id).toBe(3);
  });

  it('switchEndpoint before any call only moves the endpoint; ids start again at 0 there', async () => {
    const other = await startPetServer();
    // Not this session's home: the token goes there only after a proof (request id 1).
    other.tools.local_proof = localProofTool('tok-1', new URL(other.url).host);
    try {
      await session.switchEndpoint(other.url);
      expect(host.sent).toEqual([]);
      await subscribe();
      expect(server.received).toEqual([]);
      expect(other.received.map((r) => r.message?.id)).toEqual([0, undefined, 1, 2]);
      await session.switchEndpoint(server.url);
      await subscribe();
      expect(server.received.map((r) => r.message?.id)).toEqual([0, undefined, 1]);
    } finally {
      await session.closeSession();
      await other.stop();
    }
  });

  it('switchEndpoint while connecting waits for the attempt and closes it', async () => {
    const other = await startPetServer();
    other.tools.local_proof = localProofTool('tok-1', new URL(other.url).host);
    try {
      const first = session.getSession();
      await session.switchEndpoint(other.url);
      await first;
      await subscribe();
      expect(server.methods()).toEqual(['initialize', 'notifications/initialized']);
      // The proof, then the subscription.
      expect(other.methods()).toEqual(['initialize', 'notifications/initialized', 'tools/call', 'tools/call']);
    } finally {
      await session.closeSession();
      await other.stop();
    }
  });

  it('recovers from a forgotten session: new handshake, the call retried once, the page told', async () => {
    const reconnected = vi.fn();
    session.setReconnectListener(reconnected);
    await subscribe();
    const oldSession = server.received[1].sessionId;
    const port = server.port;
    await server.stop();
    server = await startPetServer({ port });

    await subscribe();
    expect(server.methods()).toEqual(['tools/call', 'initialize', 'notifications/initialized', 'tools/call']);
    expect(server.received[0].sessionId).toBe(oldSession);
    expect(server.received[1]).toMatchObject({ sessionId: undefined, message: { id: 0 } });
    expect(server.received[3].message).toMatchObject({ id: 1, params: { name: 'pet_subscribe' } });
    expect(server.received[3].sessionId).not.toBe(oldSession);
    await vi.waitFor(() => expect(reconnected).toHaveBeenCalledTimes(1));
  });

  it('calls outstanding on the forgotten session are sent again on the new one', async () => {
    await subscribe();
    const port = server.port;
    await server.stop();
    server = await startPetServer({ port });
    const states = await Promise.all([subscribe(), readPetState(session), subscribe()]);
    expect(states[1]).toEqual(DEFAULT_STATE);
    expect(server.count('initialize')).toBe(1);
    const fresh = server.received.find((r) => r.message?.method === 'notifications/initialized')!.sessionId;
    expect(server.received.filter((r) => r.sessionId === fresh && r.message?.id !== undefined).length).toBe(3);
  });

  it('retries only once', async () => {
    await subscribe();
    server.intercept = (r, res) => {
      if (r.message?.method !== 'tools/call') return false;
      res.writeHead(404, { 'content-type': 'text/plain' }).end('gone again');
      return true;
    };
    await expect(subscribe()).rejects.toThrow('Streamable HTTP error: Error POSTing to endpoint: gone again');
    expect(server.methods()).toEqual([
      'initialize',
      'notifications/initialized',
      'tools/call',
      'tools/call',
      'initialize',
      'notifications/initialized',
      'tools/call',
    ]);
  });
});

describe("the page's own connection", () => {
  it('starts at the remote endpoint; the page functions act on it', async () => {
    const page = await import('./index');
    expect(page.pageSession.currentEndpoint).toBe(page.remoteEndpoint());
    expect(new ServiceSession().currentEndpoint).toBe('https://pets.tidewisp.com/mcp');
    host.serviceUrl = 'https://pets.example.test/mcp';
    expect(page.remoteEndpoint()).toBe('https://pets.example.test/mcp');
    expect(page.pageSession.currentEndpoint).toBe('https://pets.example.test/mcp');
    host.serviceUrl = '';
    await page.switchEndpoint(server.url);
    server.tools.local_proof = localProofTool('tok-1', new URL(server.url).host);
    try {
      await page.pet_subscribe({ token: 'tok-1', pet_id: 'p1' });
      await expect(page.readPetState()).resolves.toEqual(DEFAULT_STATE);
      // Away from the remote endpoint: the proof first, then the subscription.
      expect(server.methods()).toEqual([
        'initialize',
        'notifications/initialized',
        'tools/call',
        'tools/call',
        'resources/read',
      ]);
    } finally {
      await page.switchEndpoint(page.remoteEndpoint());
    }
    expect(page.pageSession.currentEndpoint).toBe(page.remoteEndpoint());
  });
});
