// The sign-in state without its view, against a scripted pet service on loopback.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { host } from '../testing/fakeHost';
import { settle, until } from '../testing/wait';
import * as service from '../service';
import { startScriptedService, type ScriptedService } from '../testing/scriptedService';
import { SignIn } from './signIn.svelte';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

let svc: ScriptedService;

beforeEach(async () => {
  host.reset();
  svc = await startScriptedService();
  host.serviceUrl = svc.url;
  await service.switchEndpoint(svc.url);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(async () => {
  vi.useRealTimers();
  await service.closeSession();
  await svc.stop();
});

it('a QR code that arrives after the sign-in was left is neither shown nor polled', async () => {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const answer = svc.answers.auth_qr_create;
  svc.answers.auth_qr_create = async () => (await gate, answer);
  const outcome = { onPetsReady: vi.fn(), onAdoptRequired: vi.fn() };
  const signIn = new SignIn(outcome);
  signIn.start();
  await until(() => svc.callsOf('auth_qr_create').length === 1, 'the QR request');
  signIn.destroy();
  release();
  await settle();
  vi.advanceTimersByTime(10_000);
  await settle();
  expect([signIn.qrImage, signIn.errorText, signIn.secondsLeft]).toEqual([null, null, 120]);
  expect(svc.callsOf('auth_qr_poll')).toEqual([]);
  expect(outcome.onPetsReady).not.toHaveBeenCalled();
});
