// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CallToolResult } from '@modelcontextprotocol/sdk/types.js';
import { host } from '../testing/fakeHost';
import { DEFAULT_STATE, freePort, startPetServer, STATE_URI, type PetServer } from '../testing/petServer';
import { ServiceSession } from './session';
import * as ops from './operations';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

let server: PetServer;
let session: ServiceSession;
const TOKEN = 'secret-token-4f1c9a';

beforeAll(async () => {
  server = await startPetServer();
  session = new ServiceSession(server.url);
});

afterAll(async () => {
  await session.closeSession();
  await server.stop();
});

beforeEach(() => {
  host.before = null;
  server.tools = {};
  server.intercept = undefined;
  server.received.length = 0;
});

const text = (t: string) => ({ type: 'text' as const, text: t });
const image = { type: 'image' as const, data: 'iVBORw0KGgo=', mimeType: 'image/png' };
const answer = (result: CallToolResult) => () => result;

describe('sign-in tools give the first text item as JSON', () => {
  it.each([
    {
      name: 'JSON text',
      result: { content: [text('{"scene_id":"s1","qr_image_url":"https://q/1.png"}')] },
      value: { scene_id: 's1', qr_image_url: 'https://q/1.png' },
    },
    {
      name: 'first text item after an image',
      result: { content: [image, text('{"a":1}'), text('{"a":2}')] },
      value: { a: 1 },
    },
    {
      name: 'isError is not consulted',
      result: { content: [text('{"status":"pending"}')], isError: true },
      value: { status: 'pending' },
    },
    { name: 'only an image item', result: { content: [image] }, error: 'missing tool result content' },
    { name: 'no content', result: { content: [] }, error: 'missing tool result content' },
    {
      name: 'text that is not JSON',
      result: { content: [text('token=abc not json')] },
      error: 'tool result content is not valid JSON',
    },
  ])('$name', async ({ result, value, error }) => {
    server.tools.auth_qr_create = answer(result as CallToolResult);
    const call = ops.auth_qr_create({}, session);
    if (error) await expect(call).rejects.toThrow(new RegExp(`^${error}$`));
    else await expect(call).resolves.toEqual(value);
  });

  it('sends each tool its own name and arguments', async () => {
    server.tools.auth_qr_create =
      server.tools.auth_qr_poll =
      server.tools.auth_google_start =
      server.tools.auth_google_poll =
        answer({ content: [text('{}')] });
    await ops.auth_qr_create({}, session);
    await ops.auth_qr_poll({ scene_id: 'sc-1' }, session);
    await ops.auth_google_start({ session_id: 'g-1' }, session);
    await ops.auth_google_poll({ session_id: 'g-1' }, session);
    await ops.pet_select({ token: TOKEN, pet_id: 7, device_id: 'd-1' }, session);
    await ops.pet_adopt({ token: TOKEN, pet_id: 'p2', device_id: 'd-1' }, session);
    await ops.pet_subscribe({ token: TOKEN, pet_id: 7 }, session);
    await ops.pet_interact({ token: TOKEN, pet_id: 7, type: 'poke' }, session);
    await ops.pet_chat({ token: TOKEN, pet_id: 7, session_id: 'c-1', message: '你好' }, undefined, session);
    const calls = server.received.filter((r) => r.message?.method === 'tools/call').map((r) => r.message.params);
    expect(calls).toEqual([
      { name: 'auth_qr_create', arguments: {} },
      { name: 'auth_qr_poll', arguments: { scene_id: 'sc-1' } },
      { name: 'auth_google_start', arguments: { session_id: 'g-1' } },
      { name: 'auth_google_poll', arguments: { session_id: 'g-1' } },
      { name: 'pet_select', arguments: { token: TOKEN, pet_id: 7, device_id: 'd-1' } },
      { name: 'pet_adopt', arguments: { token: TOKEN, pet_id: 'p2', device_id: 'd-1' } },
      { name: 'pet_subscribe', arguments: { token: TOKEN, pet_id: 7 } },
      { name: 'pet_interact', arguments: { token: TOKEN, pet_id: 7, type: 'poke' } },
      { name: 'pet_chat', arguments: { token: TOKEN, pet_id: 7, session_id: 'c-1', message: '你好' } },
    ]);
    // The token travels only as a tool argument.
    expect(host.sent.every((s) => !Object.values(s.headers).some((v) => v.includes(TOKEN)))).toBe(true);
  });
});

describe('answers that are not read', () => {
  it('pet_select counts a plain result as done', async () => {
    server.tools.pet_select = answer({ content: [] });
    await expect(ops.pet_select({ token: TOKEN, pet_id: 'p1', device_id: 'd' }, session)).resolves.toBeUndefined();
  });

  // A refusal is a failure, with the service's own words and never the token.
  const refusal = { content: [text(`宠物不属于这个账号 (${TOKEN})`), image, text('请重新登录')], isError: true };
  const calls: [string, () => Promise<unknown>][] = [
    ['pet_select', () => ops.pet_select({ token: TOKEN, pet_id: 'p1', device_id: 'd' }, session)],
    ['pet_adopt', () => ops.pet_adopt({ token: TOKEN, pet_id: 'p1', device_id: 'd' }, session)],
    ['pet_subscribe', () => ops.pet_subscribe({ token: TOKEN, pet_id: 'p1' }, session)],
    ['pet_interact', () => ops.pet_interact({ token: TOKEN, pet_id: 'p1', type: 'poke' }, session)],
    [
      'pet_chat',
      () => ops.pet_chat({ token: TOKEN, pet_id: 'p1', session_id: 'c', message: 'hi' }, undefined, session),
    ],
  ];
  it.each(calls)('%s fails on a result flagged isError', async (name, run) => {
    server.tools[name] = answer(refusal as CallToolResult);
    const err = (await run().catch((e: unknown) => e)) as Error;
    expect(err).toBeInstanceOf(ops.ToolError);
    expect(err.message).toBe('宠物不属于这个账号 ([redacted])\n请重新登录');
    expect(`${err.message}\n${err.stack}`).not.toContain(TOKEN);
  });

  it('a refusal without text names the tool', async () => {
    server.tools.pet_interact = answer({ content: [], isError: true } as CallToolResult);
    await expect(ops.pet_interact({ token: TOKEN, pet_id: 'p1', type: 'poke' }, session)).rejects.toThrow(
      'pet_interact failed',
    );
  });

  it('a chat refusal hands no text to the caller', async () => {
    server.tools.pet_chat = answer({ content: [text('额度用完了')], isError: true } as CallToolResult);
    const handed: string[] = [];
    await expect(
      ops.pet_chat({ token: TOKEN, pet_id: 'p1', session_id: 'c', message: 'hi' }, (t) => handed.push(t), session),
    ).rejects.toThrow('额度用完了');
    expect(handed).toEqual([]);
  });

  it('a failed request fails the call', async () => {
    server.tools.pet_subscribe = () => {
      throw Object.assign(new Error('unknown pet'), { code: 4004 });
    };
    await expect(ops.pet_subscribe({ token: TOKEN, pet_id: 'p9' }, session)).rejects.toThrow(
      'MCP error 4004: unknown pet',
    );
  });
});

describe('chat replies', () => {
  const list = JSON.stringify([text('one'), text('two')]);
  it.each([
    {
      name: 'structuredContent.messages wins over content',
      result: { content: [text('ignored')], structuredContent: { messages: [text('a'), image, text('b')] } },
      texts: ['a', 'b'],
    },
    {
      name: 'structured messages without text fall through',
      result: { content: [text('plain')], structuredContent: { messages: [image] } },
      texts: ['plain'],
    },
    { name: 'one text item holding a JSON list', result: { content: [text(list)] }, texts: ['one', 'two'] },
    {
      name: 'one text item holding {messages}',
      result: { content: [text(JSON.stringify({ messages: [text('m1'), text('m2')] }))] },
      texts: ['m1', 'm2'],
    },
    { name: 'one text item of plain prose', result: { content: [text('我在这里')] }, texts: ['我在这里'] },
    { name: 'one text item of JSON without texts', result: { content: [text('{"x":1}')] }, texts: ['{"x":1}'] },
    {
      name: 'several content items are read as they are',
      result: { content: [text(list), image, text('tail')] },
      texts: [list, 'tail'],
    },
    { name: 'an empty reply', result: { content: [] }, texts: [] },
  ])('$name', async ({ result, texts }) => {
    server.tools.pet_chat = answer(result as CallToolResult);
    const handed: string[] = [];
    const returned = await ops.pet_chat(
      { token: TOKEN, pet_id: 'p1', session_id: 'c', message: 'hi' },
      (t) => handed.push(t),
      session,
    );
    expect(handed).toEqual(texts);
    expect(returned).toEqual(texts);
  });
});

describe('readPetState never fails', () => {
  const contents = (c: unknown[]) => () => ({ contents: c }) as never;
  it.each([
    { name: 'the state', state: undefined, value: DEFAULT_STATE },
    { name: 'no entry', state: contents([]), value: null },
    { name: 'an entry without text', state: contents([{ uri: STATE_URI, blob: 'e30=' }]), value: null },
    { name: 'text that is not JSON', state: contents([{ uri: STATE_URI, text: '{oops' }]), value: null },
    { name: 'JSON that is no object', state: contents([{ uri: STATE_URI, text: '"idle"' }]), value: null },
    {
      name: 'a failed request',
      state: () => {
        throw new Error('no pet subscribed');
      },
      value: null,
    },
  ])('$name', async ({ state, value }) => {
    if (state) server.state = state;
    const defaultState = server.state;
    try {
      await expect(ops.readPetState(session)).resolves.toEqual(value);
    } finally {
      server.state = state
        ? () => ({ contents: [{ uri: STATE_URI, text: JSON.stringify(DEFAULT_STATE) }] })
        : defaultState;
    }
    const read = server.received.find((r) => r.message?.method === 'resources/read');
    expect(read?.message.params).toEqual({ uri: STATE_URI });
  });

  it('an unreachable service gives nothing', async () => {
    const nowhere = new ServiceSession(`http://127.0.0.1:${await freePort()}/mcp`);
    await expect(ops.readPetState(nowhere)).resolves.toBeNull();
  });

  it('a host refusal gives nothing', async () => {
    const outside = new ServiceSession('https://elsewhere.example/mcp');
    host.before = () => {
      throw new Error('http.send: URL outside the allowed scope');
    };
    await expect(ops.readPetState(outside)).resolves.toBeNull();
  });
});

describe('the token stays out of error texts', () => {
  it.each([
    {
      name: 'a JSON-RPC error quoting the arguments',
      setup: () =>
        (server.tools.pet_subscribe = (args) => {
          throw Object.assign(new Error(`bad token ${String(args.token)}`), {
            code: 4001,
            data: { token: args.token },
          });
        }),
    },
    {
      name: 'an HTTP error body echoing the request',
      setup: () =>
        (server.intercept = (r, res) => {
          if (r.message?.method !== 'tools/call') return false;
          res.writeHead(400, { 'content-type': 'text/plain' }).end(JSON.stringify(r.message));
          return true;
        }),
    },
  ])('$name', async ({ setup }) => {
    setup();
    const err = (await ops.pet_subscribe({ token: TOKEN, pet_id: 'p1' }, session).catch((e: unknown) => e)) as Error & {
      data?: unknown;
    };
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toContain('[redacted]');
    expect(`${err.message}\n${err.stack}\n${JSON.stringify(err.data ?? null)}`).not.toContain(TOKEN);
  });
});
