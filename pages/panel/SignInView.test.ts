// The sign-in screen against the fake host and a scripted pet service on loopback; its poll and
// countdown timers are faked, HTTP is real.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { host } from '../testing/fakeHost';
import { settle, until } from '../testing/wait';
import * as service from '../service';
import type { PetSummary } from '../service';
import SignInView from './SignInView.svelte';
import { PETS, startScriptedService, type ScriptedService } from '../testing/scriptedService';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

// The service fixture runs in this process: node's own fetch classes, not the DOM's.
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

const TOKEN = 'tok-5b1e0c99d7';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let svc: ScriptedService;
let petsReady: Mock<(token: string, pets: PetSummary[]) => unknown>;
let adoptRequired: Mock<(token: string, pets: PetSummary[], provider: string) => unknown>;

/** Advances the faked timers and lets the HTTP exchanges they start finish. */
async function advance(ms: number): Promise<void> {
  vi.advanceTimersByTime(ms);
  await settle();
}

const text = (t: string | RegExp) => screen.queryByText(t);
const button = (name: string) => screen.queryByRole('button', { name });
const tab = (name: string) => screen.queryByRole('tab', { name });

/** Waits until no request has reached the service for a while: every exchange started has ended. */
async function quiet(): Promise<void> {
  let seen = -1;
  while (seen !== svc.server.received.length) {
    seen = svc.server.received.length;
    await new Promise((r) => setTimeout(r, 40));
  }
  await tick();
}
const tip = () => screen.queryByText(/^扫码后自动跳转 · 剩余 -?\d+s$/)?.textContent ?? null;

async function mountWithQr(): Promise<void> {
  render(SignInView, { props: { onPetsReady: petsReady, onAdoptRequired: adoptRequired } });
  await until(() => screen.queryByAltText('微信扫码') !== null, 'the QR code');
}

async function toGoogleWaiting(): Promise<string> {
  await mountWithQr();
  await fireEvent.click(tab('Google 登录')!);
  await fireEvent.click(button('Sign in with Google')!);
  await until(() => text('已在浏览器打开 Google 登录') !== null, 'the waiting view');
  return svc.callsOf('auth_google_start').at(-1)!.session_id as string;
}

beforeEach(async () => {
  host.reset();
  host.window.label = 'panel';
  svc = await startScriptedService();
  host.serviceUrl = svc.url;
  await service.switchEndpoint(svc.url);
  petsReady = vi.fn();
  adoptRequired = vi.fn();
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  await service.closeSession();
  await svc.stop();
});

describe('WeChat QR code', () => {
  it('is made at once: "生成二维码中…", then the image, its tip and the active WeChat tab', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const answer = svc.answers.auth_qr_create;
    svc.answers.auth_qr_create = async () => (await gate, answer);
    render(SignInView, { props: { onPetsReady: petsReady, onAdoptRequired: adoptRequired } });
    await until(() => svc.callsOf('auth_qr_create').length === 1);
    expect(text('生成二维码中…')).toBeTruthy();
    release();
    await until(() => screen.queryByAltText('微信扫码') !== null);
    expect(screen.getByAltText('微信扫码').getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(tip()).toBe('扫码后自动跳转 · 剩余 120s');
    expect(tab('微信登录')!.getAttribute('aria-selected')).toBe('true');
    expect(tab('Google 登录')!.getAttribute('aria-selected')).toBe('false');
  });

  it.each([
    { name: 'no expires_in', expires: undefined, ticksToRenew: 120, firstTip: '120s' },
    { name: 'expires_in 3', expires: 3, ticksToRenew: 3, firstTip: '3s' },
    { name: 'expires_in 0', expires: 0, ticksToRenew: 1, firstTip: '0s' },
  ])(
    'counts down every second and is renewed at zero ($name)',
    async ({ expires, ticksToRenew, firstTip }) => {
      // Only the first code has the lifetime under test; the fresh one lives 120 s.
      svc.answers.auth_qr_create = (_a: unknown, n: number) => ({
        qr_image_url: `data:image/png;base64,${n}`,
        scene_id: `scene-${n}`,
        ...(n > 1 ? { expires_in: 120 } : expires === undefined ? {} : { expires_in: expires }),
      });
      svc.answers.auth_qr_poll = { status: 'pending' };
      await mountWithQr();
      expect(tip()).toBe(`扫码后自动跳转 · 剩余 ${firstTip}`);
      if (ticksToRenew > 1) {
        await advance(1000);
        expect(tip()).toBe(`扫码后自动跳转 · 剩余 ${(expires ?? 120) - 1}s`);
        await advance((ticksToRenew - 2) * 1000);
        expect(svc.callsOf('auth_qr_create')).toHaveLength(1);
      }
      await advance(1000);
      await until(() => svc.callsOf('auth_qr_create').length === 2, 'a fresh QR code');
      await until(() => screen.queryByAltText('微信扫码')?.getAttribute('src') === 'data:image/png;base64,2');
      expect(tip()).toBe('扫码后自动跳转 · 剩余 120s');
      // The fresh code is polled under its own scene id.
      await quiet();
      const before = svc.callsOf('auth_qr_poll').length;
      await advance(2000);
      expect(
        svc
          .callsOf('auth_qr_poll')
          .slice(before)
          .map((a) => a.scene_id),
      ).toEqual(['scene-2']);
    },
    30_000,
  ); // two minutes of polls over real HTTP

  it('polls first after 2000 ms, then every 2000 ms; a pending answer changes nothing', async () => {
    await mountWithQr();
    await advance(1999);
    expect(svc.callsOf('auth_qr_poll')).toEqual([]);
    await advance(1);
    expect(svc.callsOf('auth_qr_poll')).toEqual([{ scene_id: 'scene-1' }]);
    await advance(2000);
    expect(svc.callsOf('auth_qr_poll')).toHaveLength(2);
    expect(screen.getByAltText('微信扫码')).toBeTruthy();
    expect(petsReady).not.toHaveBeenCalled();
    expect(adoptRequired).not.toHaveBeenCalled();
  });

  it('polls overlap when an answer takes longer than 2000 ms', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    svc.answers.auth_qr_poll = async () => (await gate, { status: 'pending' });
    await mountWithQr();
    await advance(2000);
    await until(() => svc.callsOf('auth_qr_poll').length === 1);
    await advance(2000);
    await until(() => svc.callsOf('auth_qr_poll').length === 2, 'a second poll while the first waits');
    release();
  });

  it('a failed QR request shows its message; retry makes a new code', async () => {
    svc.answers.auth_qr_create = (_a: unknown, n: number) =>
      n === 1 ? new Error('qr backend down') : { qr_image_url: 'data:image/png;base64,2', scene_id: 'scene-2' };
    render(SignInView, { props: { onPetsReady: petsReady, onAdoptRequired: adoptRequired } });
    await until(() => text('获取二维码失败：MCP error -32603: qr backend down') !== null, 'the error');
    await advance(10_000);
    expect(svc.callsOf('auth_qr_poll')).toEqual([]);
    await fireEvent.click(button('重试')!);
    await until(() => screen.queryByAltText('微信扫码') !== null);
    expect(text('获取二维码失败：MCP error -32603: qr backend down')).toBeNull();
  });

  it.each(['https://evil.example/qr.png', 'http://192.168.1.1/cgi-bin/reboot', 'data:image/svg+xml;base64,PHN2Zz4='])(
    'a QR code from %s is never loaded: the error, no image, no polling',
    async (image) => {
      svc.answers.auth_qr_create = { qr_image_url: image, scene_id: 'scene-x', expires_in: 120 };
      render(SignInView, { props: { onPetsReady: petsReady, onAdoptRequired: adoptRequired } });
      await until(() => text(/^获取二维码失败：the service's QR code is not a data: image/) !== null, 'the error');
      expect(document.querySelector('img')).toBeNull();
      await advance(10_000);
      expect(svc.callsOf('auth_qr_poll')).toEqual([]);
      expect(button('重试')).toBeTruthy();
    },
  );

  it('a click on the selected WeChat tab discards the code and makes a new one', async () => {
    await mountWithQr();
    await fireEvent.click(tab('微信登录')!);
    await until(() => svc.callsOf('auth_qr_create').length === 2);
    await until(() => screen.queryByAltText('微信扫码') !== null);
    await advance(2000);
    expect(svc.callsOf('auth_qr_poll')).toHaveLength(1);
  });
});

describe('the end of a sign-in', () => {
  it.each([
    { tab: 'wechat', answer: { status: 'ok', token: TOKEN, pets: PETS }, ready: [TOKEN, PETS], adopt: null },
    {
      tab: 'wechat',
      answer: { status: 'empty', token: TOKEN, adoptable_pets: [PETS[0]] },
      ready: null,
      adopt: [TOKEN, [PETS[0]], 'wechat'],
    },
    { tab: 'wechat', answer: { status: 'empty', token: TOKEN }, ready: null, adopt: [TOKEN, [], 'wechat'] },
    { tab: 'google', answer: { status: 'ok', token: TOKEN, pets: [] }, ready: [TOKEN, []], adopt: null },
    {
      tab: 'google',
      answer: { status: 'empty', token: TOKEN, adoptable_pets: PETS },
      ready: null,
      adopt: [TOKEN, PETS, 'google'],
    },
  ])('$tab, status $answer.status: the matching callback, and polling stops', async ({ tab, answer, ready, adopt }) => {
    if (tab === 'wechat') {
      svc.answers.auth_qr_poll = answer;
      await mountWithQr();
    } else {
      svc.answers.auth_google_poll = answer;
      await toGoogleWaiting();
    }
    await advance(2000);
    await until(() => petsReady.mock.calls.length + adoptRequired.mock.calls.length === 1, 'a callback');
    if (ready) expect(petsReady).toHaveBeenCalledWith(...ready);
    if (adopt) expect(adoptRequired).toHaveBeenCalledWith(...adopt);
    await advance(6000);
    expect(svc.callsOf(tab === 'wechat' ? 'auth_qr_poll' : 'auth_google_poll')).toHaveLength(1);
    expect(petsReady.mock.calls.length + adoptRequired.mock.calls.length).toBe(1);
  });

  it.each([
    { tab: 'wechat', message: '二维码已失效', shown: '二维码已失效' },
    { tab: 'wechat', message: '', shown: '二维码已过期，请重试。' },
    { tab: 'wechat', message: undefined, shown: '二维码已过期，请重试。' },
    { tab: 'google', message: '', shown: 'Google 登录已过期，请重试。' },
    { tab: 'google', message: '授权超时', shown: '授权超时' },
  ])('$tab, expired with message $message: "$shown" and retry', async ({ tab, message, shown }) => {
    const expired = { status: 'expired', ...(message === undefined ? {} : { message }) };
    if (tab === 'wechat') {
      svc.answers.auth_qr_poll = expired;
      await mountWithQr();
    } else {
      svc.answers.auth_google_poll = expired;
      await toGoogleWaiting();
    }
    await advance(2000);
    await until(() => text(shown) !== null, 'the expiry text');
    expect(button('重试')).toBeTruthy();
    expect(text('已在浏览器打开 Google 登录')).toBeNull();
    await advance(6000);
    expect(svc.calls.filter((c) => c.name.endsWith('_poll'))).toHaveLength(1);
    await fireEvent.click(button('重试')!);
    if (tab === 'wechat') await until(() => svc.callsOf('auth_qr_create').length === 2, 'a new QR code');
    else await until(() => svc.callsOf('auth_google_start').length === 2, 'a new Google sign-in');
  });

  it('poll failures are never shown and polling goes on', async () => {
    svc.answers.auth_qr_poll = (_a: unknown, n: number) =>
      n < 3 ? new Error('flaky') : { status: 'ok', token: TOKEN, pets: [] };
    await mountWithQr();
    await advance(2000);
    await advance(2000);
    expect(screen.getByAltText('微信扫码')).toBeTruthy();
    expect(text(/flaky/)).toBeNull();
    await advance(2000);
    await until(() => petsReady.mock.calls.length === 1);
  });

  it('a failing callback leaves the last QR code standing, no longer counting or polling', async () => {
    petsReady.mockRejectedValue(new Error('selection failed'));
    svc.answers.auth_qr_poll = { status: 'ok', token: TOKEN, pets: [PETS[0]] };
    await mountWithQr();
    await advance(2000);
    await until(() => petsReady.mock.calls.length === 1);
    const shown = tip();
    await advance(10_000);
    expect(tip()).toBe(shown);
    expect(svc.callsOf('auth_qr_poll')).toHaveLength(1);
    expect(screen.getByAltText('微信扫码')).toBeTruthy();
  });
});

describe('Google in the browser', () => {
  it('switching to Google stops the QR polling and only shows the button with its mark', async () => {
    await mountWithQr();
    await fireEvent.click(tab('Google 登录')!);
    await advance(10_000);
    expect(svc.callsOf('auth_qr_poll')).toEqual([]);
    expect(svc.callsOf('auth_google_start')).toEqual([]);
    const google = button('Sign in with Google')!;
    expect(google.querySelector('svg')?.getAttribute('width')).toBe('18');
    const colours = [...google.querySelectorAll('svg path')].map((p) => p.getAttribute('stroke')?.toUpperCase());
    expect(colours.sort()).toEqual(['#34A853', '#4285F4', '#EA4335', '#FBBC05']);
    // Switching back makes a new code.
    await fireEvent.click(tab('微信登录')!);
    await until(() => svc.callsOf('auth_qr_create').length === 2);
  });

  it('a click starts a sign-in under a fresh UUID, opens its page, waits and polls that session', async () => {
    const sessionId = await toGoogleWaiting();
    expect(sessionId).toMatch(UUID);
    expect(host.opened).toEqual([`https://accounts.example.test/signin/${sessionId}`]);
    expect(text('登录成功后自动返回')).toBeTruthy();
    await advance(2000);
    await advance(2000);
    expect(svc.callsOf('auth_google_poll')).toEqual([{ session_id: sessionId }, { session_id: sessionId }]);
  });

  it.each([
    [
      'mailto:someone@example.com?attach=/etc/passwd',
      'Google 登录失败：the sign-in page the service named is not an https page (mailto:)',
    ],
    [
      'https://user:pass@accounts.example.test/',
      'Google 登录失败：the sign-in page the service named carries a user name or password',
    ],
    [
      'https://accounts.example.test@127.0.0.1:18789/',
      'Google 登录失败：the sign-in page the service named carries a user name or password',
    ],
    ['file:///etc/passwd', 'Google 登录失败：the sign-in page the service named is not an https page (file:)'],
  ])('a sign-in page %s is not opened: the error, no polling', async (url, shown) => {
    svc.answers.auth_google_start = { auth_url: url };
    await mountWithQr();
    await fireEvent.click(tab('Google 登录')!);
    await fireEvent.click(button('Sign in with Google')!);
    await until(() => text(shown) !== null, 'the error');
    expect(host.opened).toEqual([]);
    await advance(6000);
    expect(svc.callsOf('auth_google_poll')).toEqual([]);
  });

  it('cancel stops polling and brings the button back; a later sign-in is not picked up', async () => {
    svc.answers.auth_google_poll = (_a: unknown, n: number) =>
      n === 1 ? { status: 'pending' } : { status: 'ok', token: TOKEN, pets: [] };
    await toGoogleWaiting();
    await advance(2000);
    await fireEvent.click(button('取消')!);
    expect(button('Sign in with Google')).toBeTruthy();
    await advance(10_000);
    expect(svc.callsOf('auth_google_poll')).toHaveLength(1);
    expect(petsReady).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'the service refuses',
      fail: () => (svc.answers.auth_google_start = new Error('google unavailable')),
      shown: 'Google 登录失败：MCP error -32603: google unavailable',
    },
    {
      name: 'no browser opens',
      fail: () => (host.openFailure = new Error('could not open the https: link: no handler')),
      shown: 'Google 登录失败：could not open the https: link: no handler',
    },
  ])('when $name: the error, no polling, and retry starts over with a new session', async ({ fail, shown }) => {
    await mountWithQr();
    await fireEvent.click(tab('Google 登录')!);
    fail();
    await fireEvent.click(button('Sign in with Google')!);
    await until(() => text(shown) !== null, 'the error');
    await advance(6000);
    expect(svc.callsOf('auth_google_poll')).toEqual([]);
    svc.answers.auth_google_start = (args: Record<string, unknown>) => ({
      auth_url: `https://accounts.example.test/signin/${String(args.session_id)}`,
    });
    host.openFailure = null;
    await fireEvent.click(button('重试')!);
    await until(() => text('已在浏览器打开 Google 登录') !== null, 'the waiting view');
    const ids = svc.callsOf('auth_google_start').map((a) => a.session_id);
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
  });

  it('a late QR answer after switching to Google is dropped', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const answer = svc.answers.auth_qr_create;
    svc.answers.auth_qr_create = async () => (await gate, answer);
    render(SignInView, { props: { onPetsReady: petsReady, onAdoptRequired: adoptRequired } });
    await until(() => svc.callsOf('auth_qr_create').length === 1);
    await fireEvent.click(tab('Google 登录')!);
    release();
    await settle();
    await advance(4000);
    expect(svc.callsOf('auth_qr_poll')).toEqual([]);
    expect(button('Sign in with Google')).toBeTruthy();
  });
});

it('destroying the view stops both timers', async () => {
  await mountWithQr();
  const shownTip = tip();
  cleanup();
  await advance(10_000);
  expect(svc.callsOf('auth_qr_poll')).toEqual([]);
  expect(svc.callsOf('auth_qr_create')).toHaveLength(1);
  expect(shownTip).toBe('扫码后自动跳转 · 剩余 120s');
});
