import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ManualClock } from '../src/clock.js';
import type { Reply, ReplyContext, Responder } from '../src/llm/types.js';
import { startService, type RunningService } from '../src/server.js';
import {
  approve,
  call,
  callJson,
  connect,
  origin,
  rawInitialize,
  rawPost,
  readState,
  text,
  type Connected,
} from './helpers.js';

/** Replies once released, so a test can look at the pet while it is thinking. */
class HeldResponder implements Responder {
  readonly name = 'held';
  seen: ReplyContext[] = [];
  private release: (() => void) | null = null;
  hold = false;
  reply(ctx: ReplyContext): Promise<Reply> {
    this.seen.push(ctx);
    const answer = { messages: ['咕噜！今天的海水特别温暖，我们一起漂一会儿吧。', '第二句'], source: 'held' };
    if (!this.hold) return Promise.resolve(answer);
    return new Promise((resolve) => (this.release = () => resolve(answer)));
  }
  finish(): void {
    this.release?.();
    this.release = null;
  }
}

describe('an SDK client walks every tool and the state resource', () => {
  const clock = new ManualClock(new Date(2026, 0, 15, 12, 0, 0).getTime());
  const responder = new HeldResponder();
  let svc: RunningService;
  let base: string;
  let a: Connected;

  before(async () => {
    svc = await startService({ port: 0, dataDir: null, clock, responder, log: () => {} });
    base = origin(svc.url);
    a = await connect(svc.url);
  });
  after(async () => {
    await a?.close();
    await svc?.close();
  });

  test('lists all nine tools with descriptions and the state resource', async () => {
    const { tools } = await a.client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), [
      'auth_google_poll',
      'auth_google_start',
      'auth_qr_create',
      'auth_qr_poll',
      'pet_adopt',
      'pet_chat',
      'pet_interact',
      'pet_select',
      'pet_subscribe',
    ]);
    for (const t of tools) assert.ok(t.description, `${t.name} has a description`);
    const { resources } = await a.client.listResources();
    assert.deepEqual(
      resources.map((r) => r.uri),
      ['pet://current/state'],
    );
  });

  let token = '';

  test('QR sign-in: pending until the page is approved by POST, then empty with adoptable pets', async () => {
    const created = await callJson(a.client, 'auth_qr_create', {});
    assert.equal(created.expires_in, 120);
    assert.match(created.scene_id, /^[A-Za-z0-9_-]{22}$/);
    assert.match(created.qr_image_url, /^data:image\/png;base64,[A-Za-z0-9+/=]+$/);
    assert.ok(Buffer.from(created.qr_image_url.split(',')[1], 'base64').subarray(1, 4).equals(Buffer.from('PNG')));

    assert.deepEqual(await callJson(a.client, 'auth_qr_poll', { scene_id: created.scene_id }), { status: 'pending' });

    const pageUrl = `${base}/approve/${created.scene_id}`;
    const page = await fetch(pageUrl);
    assert.equal(page.status, 200);
    const html = await page.text();
    assert.match(html, /<form method="post">/);
    assert.match(html, /name="user" value="demo"/);

    assert.equal((await approve(pageUrl, 'alice')).status, 200);
    const status = await callJson(a.client, 'auth_qr_poll', { scene_id: created.scene_id });
    assert.equal(status.status, 'empty');
    assert.match(status.token, /^twp_[A-Za-z0-9_-]{43}$/);
    assert.ok(status.adoptable_pets.length >= 4);
    const ids = new Set(status.adoptable_pets.map((p: any) => p.id));
    assert.equal(ids.size, status.adoptable_pets.length, 'distinct ids');
    for (const p of status.adoptable_pets) {
      assert.equal(typeof p.name, 'string');
      assert.match(p.appearance.color, /^#[0-9a-f]{6}$/i);
      assert.ok(p.appearance.emoji && p.appearance.pet_type);
      assert.ok(p.viewer_role && p.training_mode);
    }
    // Polling again gives the same token: a lost answer does not lose the sign-in.
    assert.equal((await callJson(a.client, 'auth_qr_poll', { scene_id: created.scene_id })).token, status.token);
    token = status.token;
  });

  test('adoption, selection, subscription and reading the state', async () => {
    assert.ok(!(await call(a.client, 'pet_adopt', { token, pet_id: 'lumi', device_id: 'device-1' })).isError);
    assert.ok(!(await call(a.client, 'pet_select', { token, pet_id: 'lumi', device_id: 'device-2' })).isError);
    assert.deepEqual(svc.store.devices(1, 'lumi'), ['device-1', 'device-2']);

    // Before pet_subscribe the session has no pet: the read fails and the client gets nothing.
    await assert.rejects(readState(a.client), /pet_subscribe/);
    assert.ok(!(await call(a.client, 'pet_subscribe', { token, pet_id: 'lumi' })).isError);
    const state = await readState(a.client);
    assert.deepEqual(state, {
      id: 'lumi',
      name: '露米',
      appearance: { color: '#92ecff', emoji: '🪼', pet_type: '海月水母' },
      viewer_role: 'owner',
      training_mode: 'gentle',
      activity: 'idle',
      mood: 'happy',
      message: null,
    });
  });

  test('a second sign-in of the same account answers ok with its pets', async () => {
    const created = await callJson(a.client, 'auth_qr_create', {});
    await approve(`${base}/approve/${created.scene_id}`, 'alice');
    const status = await callJson(a.client, 'auth_qr_poll', { scene_id: created.scene_id });
    assert.equal(status.status, 'ok');
    assert.deepEqual(
      status.pets.map((p: any) => p.id),
      ['lumi'],
    );
    assert.notEqual(status.token, token, 'every sign-in gets its own token');
  });

  test('browser sign-in works the same through /google/<session_id>', async () => {
    const sessionId = '0b7c2f8e-1d2a-4c3b-9e4f-5a6b7c8d9e0f';
    const started = await callJson(a.client, 'auth_google_start', { session_id: sessionId });
    assert.equal(started.auth_url, `${base}/google/${sessionId}`);
    assert.deepEqual(await callJson(a.client, 'auth_google_poll', { session_id: sessionId }), { status: 'pending' });
    assert.equal((await fetch(started.auth_url)).status, 200);
    assert.equal((await approve(started.auth_url, 'bob')).status, 200);
    const status = await callJson(a.client, 'auth_google_poll', { session_id: sessionId });
    assert.equal(status.status, 'empty');
    assert.ok(status.token);
    // A session id that cannot be part of a page address is refused.
    const bad = await call(a.client, 'auth_google_start', { session_id: '../../etc' });
    assert.equal(bad.isError, true);
  });

  test('chat: think, then talk with the first words, each pushed inside the answer; idle once the talk is over', async () => {
    const seen: string[] = [];
    const watch = () => {
      const s = svc.pets.state(1, 'lumi')!;
      seen.push(`${s.activity}:${s.message ?? ''}`);
    };
    svc.pets.changes.on('change', watch);
    responder.hold = true;
    const before = a.updates.length;
    const chat = call(a.client, 'pet_chat', { token, pet_id: 'lumi', session_id: 'chat-1', message: '你好呀，露米' });

    // While the reply is being written, a second connection sees the pet thinking.
    const b = await connect(svc.url);
    await call(b.client, 'pet_subscribe', { token, pet_id: 'lumi' });
    while (responder.seen.length === 0) await new Promise((r) => setTimeout(r, 10));
    assert.equal((await readState(b.client)).activity, 'think');
    responder.finish();
    const result = await chat;
    svc.pets.changes.off('change', watch);
    responder.hold = false;

    assert.deepEqual(seen, ['think:', 'talk:咕噜！', 'talk:咕噜！']);
    assert.equal(a.updates.length - before, 3, 'three updates came with the answer');
    assert.ok(a.updates.every((u) => u === 'pet://current/state'));
    assert.deepEqual(result.structuredContent, {
      messages: [
        { type: 'text', text: '咕噜！今天的海水特别温暖，我们一起漂一会儿吧。' },
        { type: 'text', text: '第二句' },
      ],
    });
    assert.equal(text(result), '咕噜！今天的海水特别温暖，我们一起漂一会儿吧。');
    const talking = await readState(a.client);
    assert.equal(talking.activity, 'talk');
    assert.equal(talking.message, '咕噜！');
    clock.advance(6_000);
    const after = await readState(a.client);
    assert.equal(after.activity, 'idle');
    assert.equal(after.message, '咕噜！');
    assert.equal(b.updates.length, 0, 'the other session (no resources/subscribe) was not told');
    await b.close();

    // The next message carries the conversation so far.
    await call(a.client, 'pet_chat', { token, pet_id: 'lumi', session_id: 'chat-1', message: '再说一句' });
    const ctx = responder.seen.at(-1)!;
    assert.deepEqual(
      ctx.history.map((h) => h.role),
      ['user', 'pet'],
    );
    assert.equal(ctx.history[0]!.text, '你好呀，露米');
    assert.match(ctx.persona, /露米/);
  });

  test("the notifications travel in the POST's own event stream, before the result", async () => {
    const { headers } = await rawInitialize(svc.url);
    await rawPost(
      svc.url,
      {
        jsonrpc: '2.0',
        id: 1,
        method: 'tools/call',
        params: { name: 'pet_subscribe', arguments: { token, pet_id: 'lumi' } },
      },
      headers,
    );
    const res = await rawPost(
      svc.url,
      {
        jsonrpc: '2.0',
        id: 2,
        method: 'tools/call',
        params: { name: 'pet_chat', arguments: { token, pet_id: 'lumi', session_id: 'raw', message: '在吗' } },
      },
      headers,
    );
    assert.equal(res.status, 200);
    assert.match(res.type, /text\/event-stream/);
    assert.deepEqual(
      res.messages.map((m) => m.method ?? `result:${m.id}`),
      [
        'notifications/resources/updated',
        'notifications/resources/updated',
        'notifications/resources/updated',
        'result:2',
      ],
    );
    const poke = await rawPost(
      svc.url,
      {
        jsonrpc: '2.0',
        id: 3,
        method: 'tools/call',
        params: { name: 'pet_interact', arguments: { token, pet_id: 'lumi', type: 'poke' } },
      },
      headers,
    );
    assert.deepEqual(
      poke.messages.map((m) => m.method ?? `result:${m.id}`),
      ['notifications/resources/updated', 'result:3'],
    );
  });

  test('poke changes mood and message and pushes; many pokes make the pet grumpy', async () => {
    clock.advance(60_000); // a fresh streak
    const before = await readState(a.client);
    const n = a.updates.length;
    const result = await call(a.client, 'pet_interact', { token, pet_id: 'lumi', type: 'poke' });
    assert.ok(!result.isError);
    assert.equal(a.updates.length, n + 1);
    const after = await readState(a.client);
    assert.notEqual(after.message, before.message);
    assert.ok(after.message);
    assert.equal(after.activity, 'walk');
    for (let i = 0; i < 4; i++) {
      clock.advance(1000);
      await call(a.client, 'pet_interact', { token, pet_id: 'lumi', type: 'poke' });
    }
    assert.equal((await readState(a.client)).mood, 'grumpy');
    clock.advance(60_000);
    const later = await readState(a.client);
    assert.equal(later.activity, 'idle');
    assert.equal(later.message, null, 'the bubble empties after a while');
  });

  test("standard resources/subscribe: another session's change arrives on the stand-alone stream", async () => {
    const watcher = await connect(svc.url);
    await call(watcher.client, 'pet_subscribe', { token, pet_id: 'lumi' });
    await watcher.client.subscribeResource({ uri: 'pet://current/state' });
    await assert.rejects(watcher.client.subscribeResource({ uri: 'pet://other' }), /not found/);
    await call(a.client, 'pet_interact', { token, pet_id: 'lumi', type: 'poke' });
    for (let i = 0; i < 500 && watcher.updates.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(watcher.updates, ['pet://current/state']);
    await watcher.close();
  });

  test('expiry: an unapproved QR code expires after 120 s, a browser sign-in after 10 minutes', async () => {
    const qr = await callJson(a.client, 'auth_qr_create', {});
    clock.advance(119_000);
    assert.equal((await callJson(a.client, 'auth_qr_poll', { scene_id: qr.scene_id })).status, 'pending');
    clock.advance(1_000);
    assert.deepEqual(await callJson(a.client, 'auth_qr_poll', { scene_id: qr.scene_id }), {
      status: 'expired',
      message: '二维码已过期，请重试。',
    });
    const late = await approve(`${base}/approve/${qr.scene_id}`, 'alice');
    assert.equal(late.status, 404, 'an expired code can no longer be approved');
    assert.equal((await fetch(`${base}/approve/${qr.scene_id}`)).status, 404);

    const sid = '6f1d8a4e-2b3c-4d5e-8f90-a1b2c3d4e5f6';
    await callJson(a.client, 'auth_google_start', { session_id: sid });
    clock.advance(600_000);
    const status = await callJson(a.client, 'auth_google_poll', { session_id: sid });
    assert.equal(status.status, 'expired');
    assert.equal(status.message, 'Google 登录已过期，请重试。');
    assert.equal((await callJson(a.client, 'auth_qr_poll', { scene_id: 'never-made' })).status, 'expired');
  });

  test('an approved sign-in keeps answering for two minutes, then expires too', async () => {
    const qr = await callJson(a.client, 'auth_qr_create', {});
    await approve(`${base}/approve/${qr.scene_id}`, 'alice');
    clock.advance(119_000);
    assert.equal((await callJson(a.client, 'auth_qr_poll', { scene_id: qr.scene_id })).status, 'ok');
    clock.advance(2_000);
    assert.equal((await callJson(a.client, 'auth_qr_poll', { scene_id: qr.scene_id })).status, 'expired');
  });
});

describe('--auto-approve', () => {
  test('approves each sign-in as demo after the given seconds', async () => {
    const clock = new ManualClock();
    const svc = await startService({ port: 0, dataDir: null, clock, autoApproveSeconds: 5, log: () => {} });
    const c = await connect(svc.url);
    try {
      const qr = await callJson(c.client, 'auth_qr_create', {});
      clock.advance(4_999);
      assert.equal((await callJson(c.client, 'auth_qr_poll', { scene_id: qr.scene_id })).status, 'pending');
      clock.advance(1);
      const status = await callJson(c.client, 'auth_qr_poll', { scene_id: qr.scene_id });
      assert.equal(status.status, 'empty');
      assert.ok(svc.store.findUserByName('demo'));
      const sid = '11111111-2222-4333-8444-555555555555';
      await callJson(c.client, 'auth_google_start', { session_id: sid });
      clock.advance(5_000);
      assert.equal((await callJson(c.client, 'auth_google_poll', { session_id: sid })).status, 'empty');
    } finally {
      await c.close();
      await svc.close();
    }
  });
});
