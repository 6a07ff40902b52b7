// Which endpoint a binding's pet lives at, and the subscribe-then-read sequence on this page's
// connection, against a pet service on loopback.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { host } from '../testing/fakeHost';
import { DEFAULT_STATE, startPetServer, type PetServer } from '../testing/petServer';
import { endpointOf, moveToEndpointOf, subscribeAndRead } from './petStateFeed';
import { LOCAL_ENDPOINT } from './constants';
import { pageSession } from './session';
import type { Binding } from './types';
import { localProofTool } from '../testing/localProofTool';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

const REMOTE = 'https://pets.example.test/mcp';
const TOKEN = 'tok-7d2e9b41c0';
const bound: Binding = { token: TOKEN, active_pet_id: 'p1', active_pet: { id: 'p1', name: 'Lumi' } };

let server: PetServer;

beforeAll(async () => {
  server = await startPetServer();
});

afterAll(async () => {
  await pageSession.closeSession();
  await server.stop();
});

beforeEach(async () => {
  host.reset();
  host.serviceUrl = REMOTE;
  await pageSession.switchEndpoint(REMOTE);
  server.received.length = 0;
  server.tools = { pet_subscribe: () => ({ content: [{ type: 'text', text: 'ok' }] }) };
});

describe('the endpoint of a binding', () => {
  it.each([
    ['outside adopter mode: the remote service', {}, REMOTE],
    ['outside adopter mode, whatever its local_url', { local_url: 'http://127.0.0.1:9/mcp' }, REMOTE],
    [
      'in adopter mode: its local_url',
      { mode: 'adopter', local_url: 'http://127.0.0.1:9/mcp' },
      'http://127.0.0.1:9/mcp',
    ],
    ['in adopter mode without a local_url: the local service', { mode: 'adopter' }, LOCAL_ENDPOINT],
    ['in adopter mode with an empty local_url: the local service', { mode: 'adopter', local_url: '' }, LOCAL_ENDPOINT],
  ])('%s', async (_name, extra, expected) => {
    const binding = { ...bound, ...extra } as Binding;
    expect(endpointOf(binding)).toBe(expected);
    expect(await moveToEndpointOf(binding)).toBe(expected !== REMOTE);
    expect(pageSession.currentEndpoint).toBe(expected);
    expect(await moveToEndpointOf(binding)).toBe(false);
  });
});

describe('subscribe, then read', () => {
  it('subscribes the bound pet, says so, then reads its state', async () => {
    // Not the remote service: it must prove that it holds the token before it gets it.
    await pageSession.switchEndpoint(server.url);
    server.tools.local_proof = localProofTool(TOKEN, new URL(server.url).host);
    const order: string[] = [];
    const state = await subscribeAndRead(bound, () =>
      order.push(`subscribed after ${server.count('resources/read')} reads`),
    );
    expect(state).toMatchObject(DEFAULT_STATE);
    expect(order).toEqual(['subscribed after 0 reads']);
    const calls = server.received.filter((r) => r.message?.method === 'tools/call').map((r) => r.message.params);
    expect(calls).toEqual([
      { name: 'local_proof', arguments: { nonce: expect.stringMatching(/^[0-9a-f]{64}$/) } },
      { name: 'pet_subscribe', arguments: { token: TOKEN, pet_id: 'p1' } },
    ]);
    expect(server.count('resources/read')).toBe(1);
  });

  it('a refused subscription reads nothing', async () => {
    await pageSession.switchEndpoint(server.url);
    server.tools.local_proof = localProofTool(TOKEN, new URL(server.url).host);
    server.tools.pet_subscribe = () => ({ content: [{ type: 'text', text: '令牌无效' }], isError: true });
    const subscribed = vi.fn();
    await expect(subscribeAndRead(bound, subscribed)).rejects.toThrow('令牌无效');
    expect(subscribed).not.toHaveBeenCalled();
    expect(server.count('resources/read')).toBe(0);
  });
});
