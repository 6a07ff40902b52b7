import { afterEach, describe, expect, it } from 'vitest';
import { fromBase64, httpSend, toBase64 } from './http';

const g = globalThis as any;

interface Posted {
  kind: string;
  name: string;
  args: any;
}

/** A host whose answers the test decides; `answer` may stay unresolved like a stalled server. */
function fakeHost(answer: (e: Posted) => Promise<unknown>) {
  const posts: Posted[] = [];
  g.webkit = {
    messageHandlers: {
      tidewisp: {
        postMessage: (e: Posted) => {
          posts.push(structuredClone(e));
          return answer(e);
        },
      },
    },
  };
  return posts;
}

afterEach(() => {
  delete g.webkit;
});

function bytes(n: number, seed = 7): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 31 + seed) % 256;
  return out;
}

describe('base64 bodies', () => {
  it('round-trips every byte value and agrees with a reference encoder', () => {
    for (const data of [new Uint8Array(0), Uint8Array.of(0), Uint8Array.of(255, 0, 128), bytes(256 * 3 + 1)]) {
      const text = toBase64(data);
      expect(text).toBe(Buffer.from(data).toString('base64'));
      expect(fromBase64(text)).toEqual(data);
    }
  });

  it('handles bodies far larger than one argument list (10 MB)', () => {
    const big = bytes(10 * 1024 * 1024, 3);
    const text = toBase64(big);
    expect(text.length).toBe(Math.ceil(big.length / 3) * 4);
    expect(Buffer.from(fromBase64(text)).equals(Buffer.from(big))).toBe(true);
  });
});

describe('httpSend', () => {
  it('sends method, url, headers and the body as base64 and decodes the answer', async () => {
    const reply = bytes(1000);
    const posts = fakeHost(async () => ({
      status: 201,
      status_text: 'Created',
      url: 'http://127.0.0.1:18789/final',
      headers: [
        ['set-cookie', 'a'],
        ['set-cookie', 'b'],
      ],
      body: Buffer.from(reply).toString('base64'),
    }));
    const r = await httpSend({
      method: 'POST',
      url: 'http://127.0.0.1:18789/mcp',
      headers: { 'content-type': 'application/json' },
      body: '{"text":"你好"}',
    });
    expect(posts).toHaveLength(1);
    const { kind, name, args } = posts[0];
    expect([kind, name]).toEqual(['facility', 'http.send']);
    expect(args).toMatchObject({
      method: 'POST',
      url: 'http://127.0.0.1:18789/mcp',
      headers: { 'content-type': 'application/json' },
    });
    expect(Buffer.from(args.body, 'base64').toString('utf8')).toBe('{"text":"你好"}');
    expect(r).toEqual({
      status: 201,
      statusText: 'Created',
      url: 'http://127.0.0.1:18789/final',
      headers: [
        ['set-cookie', 'a'],
        ['set-cookie', 'b'],
      ],
      body: reply,
    });
  });

  it('sends no body as null, binary bodies unchanged, and a fresh id per request', async () => {
    const posts = fakeHost(async () => ({ status: 204, status_text: '', url: 'u', headers: [], body: '' }));
    const binary = bytes(300);
    await httpSend({ method: 'DELETE', url: 'http://127.0.0.1/x' });
    await httpSend({ method: 'PUT', url: 'http://127.0.0.1/x', body: binary });
    expect(posts[0].args.body).toBeNull();
    expect(new Uint8Array(Buffer.from(posts[1].args.body, 'base64'))).toEqual(binary);
    expect(posts[0].args.id).not.toBe(posts[1].args.id);
  });

  it('passes the host error text unchanged', async () => {
    const refusal =
      'URL not allowed by the HTTP scope: http://localhost/ (plain http reaches only the address 127.0.0.1, not "localhost")';
    fakeHost(() => Promise.reject(refusal));
    await expect(httpSend({ method: 'POST', url: 'http://localhost/' })).rejects.toThrow(refusal);
  });

  it('cancels through the host when the signal aborts, and fails at once', async () => {
    const posts = fakeHost((e) => (e.name === 'http.send' ? new Promise(() => {}) : Promise.resolve(true)));
    const controller = new AbortController();
    const pending = httpSend(
      { method: 'POST', url: 'http://127.0.0.1/slow', body: 'x' },
      { signal: controller.signal },
    );
    controller.abort();
    await expect(pending).rejects.toThrow(/^request cancelled$/);
    expect(posts.map((p) => p.name)).toEqual(['http.send', 'http.cancel']);
    expect(posts[1].args).toEqual({ id: posts[0].args.id });
  });

  it('sends nothing for a signal that is already aborted', async () => {
    const posts = fakeHost(async () => null);
    const controller = new AbortController();
    controller.abort();
    await expect(httpSend({ method: 'POST', url: 'http://127.0.0.1/' }, { signal: controller.signal })).rejects.toThrow(
      'request cancelled',
    );
    expect(posts).toEqual([]);
  });

  it('does not cancel a request that already finished', async () => {
    const posts = fakeHost(async () => ({ status: 200, status_text: 'OK', url: 'u', headers: [], body: '' }));
    const controller = new AbortController();
    await httpSend({ method: 'POST', url: 'http://127.0.0.1/' }, { signal: controller.signal });
    controller.abort();
    expect(posts.map((p) => p.name)).toEqual(['http.send']);
  });

  it('fails clearly on an answer that is no response', async () => {
    fakeHost(async () => null);
    await expect(httpSend({ method: 'POST', url: 'http://127.0.0.1/' })).rejects.toThrow(
      'http.send: the host answered with something that is no response',
    );
  });
});
