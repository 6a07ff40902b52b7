import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { request } from 'node:http';
import { startService, type RunningService } from '../src/server.js';
import { ManualClock } from '../src/clock.js';
import {
  call,
  connect,
  origin,
  rawInitialize,
  rawPost,
  readState,
  signInWithPet,
  text,
  type Connected,
} from './helpers.js';

let svc: RunningService;
let c: Connected;
let token: string;
let other: Connected;

before(async () => {
  svc = await startService({ port: 0, dataDir: null, clock: new ManualClock(), log: () => {} });
  c = await connect(svc.url);
  token = await signInWithPet(c.client, origin(svc.url), 'carol', 'yue');
  other = await connect(svc.url);
  await signInWithPet(other.client, origin(svc.url), 'dave', 'bubu');
});
after(async () => {
  await c?.close();
  await other?.close();
  await svc?.close();
});

/** After every bad request the service still answers a good one. */
async function stillServing() {
  assert.equal((await readState(c.client)).id, 'yue');
}

describe('bad tool calls get isError results with clear messages', () => {
  const cases: Array<[string, string, Record<string, unknown>, RegExp]> = [
    ['wrong token', 'pet_interact', { token: 'twp_not-a-real-token', pet_id: 'yue', type: 'poke' }, /令牌无效/],
    ['empty token', 'pet_subscribe', { token: '', pet_id: 'yue' }, /Input validation error.*token/s],
    ["another user's pet", 'pet_subscribe', { pet_id: 'bubu' }, /没有这只宠物：bubu/],
    [
      'a pet that does not exist',
      'pet_chat',
      { pet_id: 'nobody', session_id: 's', message: 'hi' },
      /没有这只宠物：nobody/,
    ],
    [
      'adopting outside the catalogue',
      'pet_adopt',
      { pet_id: 'godzilla', device_id: 'd' },
      /没有可领养的宠物：godzilla/,
    ],
    ['missing arguments', 'pet_chat', { pet_id: 'yue' }, /Invalid arguments for tool pet_chat.*session_id/s],
    [
      'pet id of a bad type',
      'pet_subscribe',
      { pet_id: { $gt: '' } },
      /Invalid arguments for tool pet_subscribe.*pet_id/s,
    ],
    ['message of a bad type', 'pet_chat', { pet_id: 'yue', session_id: 's', message: 42 }, /message/],
    ['unknown interaction', 'pet_interact', { pet_id: 'yue', type: 'kick' }, /expected "poke"/],
    ['empty chat message', 'pet_chat', { pet_id: 'yue', session_id: 's', message: '   ' }, /消息不能为空/],
    [
      'over-long chat message',
      'pet_chat',
      { pet_id: 'yue', session_id: 's', message: '啊'.repeat(2001) },
      /消息太长了/,
    ],
    ['unknown tool', 'pet_fly', {}, /Tool pet_fly not found/],
  ];
  for (const [label, tool, args, expected] of cases) {
    test(label, async () => {
      const withToken = 'token' in args ? args : { token, ...args };
      const r = await call(c.client, tool, withToken);
      assert.equal(r.isError, true);
      assert.match(text(r), expected);
      await stillServing();
    });
  }
});

describe('bad HTTP requests get clear errors and the service keeps serving', () => {
  test('a 10 MB body is refused with 413 and a JSON-RPC error', async () => {
    const { headers } = await rawInitialize(svc.url);
    const huge = JSON.stringify({
      jsonrpc: '2.0',
      id: 9,
      method: 'tools/call',
      params: {
        name: 'pet_chat',
        arguments: { token, pet_id: 'yue', session_id: 's', message: 'x'.repeat(10 * 1024 * 1024) },
      },
    });
    const res = await rawPost(svc.url, huge, headers);
    assert.equal(res.status, 413);
    assert.equal(res.messages[0].error.code, -32600);
    assert.match(res.messages[0].error.message, /too large: the limit is 1048576 bytes/);
    await stillServing();
  });

  test('a 10 MB body sent without a length is cut off as it streams', async () => {
    const status = await new Promise<number>((resolve, reject) => {
      const url = new URL(svc.url);
      const req = request(
        {
          host: url.hostname,
          port: url.port,
          path: url.pathname,
          method: 'POST',
          headers: {
            'content-type': 'application/json',
            accept: 'application/json, text/event-stream',
            'transfer-encoding': 'chunked',
          },
        },
        (res) => {
          res.resume();
          resolve(res.statusCode!);
        },
      );
      req.on('error', reject);
      const chunk = Buffer.alloc(64 * 1024, 0x20);
      let sent = 0;
      const pump = () => {
        while (sent < 10 * 1024 * 1024) {
          sent += chunk.length;
          if (!req.write(chunk)) return req.once('drain', pump);
        }
        req.end();
      };
      pump();
    });
    assert.equal(status, 413);
    await stillServing();
  });

  const forbidden: Array<[string, Record<string, string>]> = [
    ['foreign Host', { host: 'evil.example.com' }],
    ['foreign Host with our port', { host: 'evil.example.com:' }],
    ['foreign Origin', { origin: 'http://evil.example.com' }],
    ['null Origin', { origin: 'null' }],
    ['https Origin of our host', { origin: 'https://127.0.0.1:' }],
  ];
  for (const [label, headers] of forbidden) {
    test(`${label} is refused with 403`, async () => {
      const port = new URL(svc.url).port;
      const h = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k, v.endsWith(':') ? v + port : v]));
      const status = await new Promise<{ status: number; body: string }>((resolve, reject) => {
        const url = new URL(svc.url);
        const req = request(
          {
            host: url.hostname,
            port: url.port,
            path: '/mcp',
            method: 'POST',
            headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', ...h },
          },
          (res) => {
            let body = '';
            res.on('data', (b) => (body += b));
            res.on('end', () => resolve({ status: res.statusCode!, body }));
          },
        );
        req.on('error', reject);
        req.end(
          JSON.stringify({
            jsonrpc: '2.0',
            id: 0,
            method: 'initialize',
            params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'x', version: '1' } },
          }),
        );
      });
      assert.equal(status.status, 403);
      assert.match(JSON.parse(status.body).error.message, /^Forbidden: (Host|Origin)/);
      await stillServing();
    });
  }

  test('the pages are guarded the same way (no approving from a foreign site)', async () => {
    const qr = JSON.parse(text(await call(c.client, 'auth_qr_create', {})));
    const res = await fetch(`${origin(svc.url)}/approve/${qr.scene_id}`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded', origin: 'https://evil.example.com' },
      body: 'user=mallory',
    });
    assert.equal(res.status, 403);
    assert.deepEqual(JSON.parse(text(await call(c.client, 'auth_qr_poll', { scene_id: qr.scene_id }))), {
      status: 'pending',
    });
  });

  test('localhost and 127.0.0.1 with our port are both accepted', async () => {
    const port = new URL(svc.url).port;
    for (const host of [`localhost:${port}`, `127.0.0.1:${port}`]) {
      const res = await rawPost(
        svc.url,
        {
          jsonrpc: '2.0',
          id: 0,
          method: 'initialize',
          params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'x', version: '1' } },
        },
        { origin: `http://${host}` },
      );
      assert.equal(res.status, 200, host);
    }
  });

  const protocolCases: Array<[string, () => Promise<{ status: number; messages: any[] }>, number, RegExp]> = [
    ['malformed JSON', () => rawPost(svc.url, '{not json'), 400, /Parse error/],
    [
      'a request without a session',
      () => rawPost(svc.url, { jsonrpc: '2.0', id: 1, method: 'tools/list' }),
      400,
      /No valid session ID/,
    ],
    [
      'an unknown session',
      () => rawPost(svc.url, { jsonrpc: '2.0', id: 1, method: 'tools/list' }, { 'mcp-session-id': 'nope' }),
      404,
      /Session not found/,
    ],
  ];
  for (const [label, send, status, message] of protocolCases) {
    test(`${label} gets ${status}`, async () => {
      const res = await send();
      assert.equal(res.status, status);
      assert.match(res.messages[0].error.message, message);
      await stillServing();
    });
  }

  test('a wrong content type for a form is refused', async () => {
    const qr = JSON.parse(text(await call(c.client, 'auth_qr_create', {})));
    const res = await fetch(`${origin(svc.url)}/approve/${qr.scene_id}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ user: 'x' }),
    });
    assert.equal(res.status, 415);
  });
});

describe('pages escape what they show', () => {
  test('a hostile user name comes back escaped', async () => {
    const qr = JSON.parse(text(await call(c.client, 'auth_qr_create', {})));
    const evil = `<script>alert("x")</script>`;
    const res = await fetch(`${origin(svc.url)}/approve/${qr.scene_id}`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ user: evil }).toString(),
    });
    assert.equal(res.status, 200);
    const html = await res.text();
    assert.ok(!html.includes('<script>'));
    assert.ok(html.includes('&#60;script&#62;alert(&#34;x&#34;)&#60;/script&#62;'));
    assert.match(res.headers.get('content-security-policy') ?? '', /default-src 'none'/);
  });

  test('a user name with control characters is refused and the form shown again', async () => {
    const qr = JSON.parse(text(await call(c.client, 'auth_qr_create', {})));
    const res = await fetch(`${origin(svc.url)}/approve/${qr.scene_id}`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ user: 'a\u0000b' }).toString(),
    });
    assert.equal(res.status, 400);
    assert.match(await res.text(), /用户名需为 1 到 32 个字符/);
  });

  test('the adoption page lists the catalogue and adopts into an existing account', async () => {
    const page = await (await fetch(`${origin(svc.url)}/adopt`)).text();
    for (const name of ['露米', '桃桃', '基里', '小月', '泡泡']) assert.ok(page.includes(name), name);
    const post = (user: string) =>
      fetch(`${origin(svc.url)}/adopt`, {
        method: 'POST',
        headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ user, pet_id: 'kiri' }).toString(),
      });
    assert.equal((await post('nobody-here')).status, 404);
    assert.equal((await post('carol')).status, 200);
    const r = await call(c.client, 'pet_select', { token, pet_id: 'kiri', device_id: 'd' });
    assert.ok(!r.isError);
  });
});

describe('the test switch that makes tools refuse', () => {
  test('named tools refuse every call; the others answer as usual', async () => {
    const { refusedForTests } = await import('../src/cli.js');
    assert.equal(refusedForTests({}), undefined);
    assert.deepEqual(
      [...(refusedForTests({ TIDEWISP_PET_REFUSE_TOOLS: ' pet_select, pet_chat ,' }) ?? [])],
      ['pet_select', 'pet_chat'],
    );

    const refusing = await startService({
      port: 0,
      dataDir: null,
      clock: new ManualClock(),
      log: () => {},
      refuseTools: new Set(['pet_select', 'pet_chat']),
    });
    const client = await connect(refusing.url);
    try {
      // Signing in, adopting and subscribing answer as usual.
      const own = await signInWithPet(client.client, origin(refusing.url), 'erin', 'yue');
      for (const [tool, args] of [
        ['pet_select', { token: own, pet_id: 'yue', device_id: 'd' }],
        ['pet_chat', { token: own, pet_id: 'yue', session_id: 's', message: '你好' }],
      ] as const) {
        const r = await call(client.client, tool, args);
        assert.equal(r.isError, true);
        assert.equal(text(r), `服务拒绝了这次操作（${tool}）`);
      }
      assert.equal((await readState(client.client)).id, 'yue');
    } finally {
      await client.close();
      await refusing.close();
    }
  });
});
