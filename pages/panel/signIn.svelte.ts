// The sign-in screen's state: a WeChat QR code or Google in the default browser. Either way the
// service is polled every 2 s until the sign-in ends, then the controller takes over. The view
// renders what this holds.
import { openUrl } from '../host-api';
import {
  auth_google_poll,
  auth_google_start,
  auth_qr_create,
  auth_qr_poll,
  isUnreachable,
  type PetSummary,
  remoteEndpoint,
  type SignInStatus,
} from '../service';
import { UNREACHABLE_TEXT } from './failure';
import { qrImageSource, servicePage } from './links';
import type { Provider } from './controller.svelte';

const POLL_INTERVAL_MS = 2000;
const COUNTDOWN_INTERVAL_MS = 1000;
const DEFAULT_QR_LIFETIME_S = 120;

/** Where a finished sign-in goes: its token and the pets it may choose or adopt. */
export interface SignInOutcome {
  onPetsReady: (token: string, pets: PetSummary[]) => unknown;
  onAdoptRequired: (token: string, pets: PetSummary[], provider: Provider) => unknown;
}

function messageOf(err: unknown): string {
  if (isUnreachable(err)) return UNREACHABLE_TEXT;
  if (err instanceof Error && err.message) return err.message;
  if (
    err &&
    typeof err === 'object' &&
    typeof (err as { message?: unknown }).message === 'string' &&
    (err as { message: string }).message
  ) {
    return (err as { message: string }).message;
  }
  return String(err);
}

function lifetimeOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : DEFAULT_QR_LIFETIME_S;
}

function petList(value: unknown): PetSummary[] {
  return Array.isArray(value) ? (value as PetSummary[]) : [];
}

export class SignIn {
  tab = $state<Provider>('wechat');
  qrImage = $state<string | null>(null);
  secondsLeft = $state(DEFAULT_QR_LIFETIME_S);
  errorText = $state<string | null>(null);
  waitingForGoogle = $state(false);

  private signInKey: string | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private destroyed = false;

  constructor(private readonly outcome: SignInOutcome) {}

  /** The screen opens on the WeChat tab with a fresh QR code. */
  start(): void {
    void this.startQrSignIn();
  }

  /** The screen is gone: no timer keeps running and no late answer changes anything. */
  destroy(): void {
    this.destroyed = true;
    this.stopSignInTimers();
  }

  switchTab = (next: Provider): void => {
    this.stopSignInTimers();
    this.tab = next;
    this.errorText = null;
    this.qrImage = null;
    this.waitingForGoogle = false;
    if (next === 'wechat') void this.startQrSignIn();
  };

  retry = (): void => {
    if (this.tab === 'wechat') void this.startQrSignIn();
    else void this.startGoogleSignIn();
  };

  cancelGoogle = (): void => {
    this.stopSignInTimers();
    this.waitingForGoogle = false;
  };

  startGoogleSignIn = async (): Promise<void> => {
    this.errorText = null;
    this.waitingForGoogle = false;
    this.stopSignInTimers();
    const sessionId = globalThis.crypto.randomUUID();
    try {
      const started = await auth_google_start({ session_id: sessionId });
      if (this.destroyed) return;
      await openUrl(servicePage(started?.auth_url, remoteEndpoint(), 'sign-in page'));
      if (this.destroyed || this.tab !== 'google') return;
      this.waitingForGoogle = true;
      this.signInKey = sessionId;
      this.pollSignIn(() => auth_google_poll({ session_id: sessionId }));
    } catch (err) {
      if (this.destroyed) return;
      this.errorText = `Google 登录失败：${messageOf(err)}`;
    }
  };

  private stopSignInTimers(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    if (this.countdownTimer !== null) clearInterval(this.countdownTimer);
    this.pollTimer = null;
    this.countdownTimer = null;
  }

  private async startQrSignIn(): Promise<void> {
    this.errorText = null;
    this.qrImage = null;
    try {
      const qr = await auth_qr_create();
      if (this.destroyed) return;
      if (!qr || typeof qr.qr_image_url !== 'string' || typeof qr.scene_id !== 'string') {
        throw new Error('the service gave no QR code');
      }
      // A later tab switch or retry wins over an answer that arrives late.
      if (this.tab !== 'wechat') return;
      this.qrImage = qrImageSource(qr.qr_image_url);
      this.signInKey = qr.scene_id;
      this.secondsLeft = lifetimeOf(qr.expires_in);
      this.pollSignIn(() => auth_qr_poll({ scene_id: this.signInKey ?? '' }));
      this.startCountdown();
    } catch (err) {
      if (this.destroyed) return;
      this.errorText = `获取二维码失败：${messageOf(err)}`;
    }
  }

  private startCountdown(): void {
    if (this.countdownTimer !== null) clearInterval(this.countdownTimer);
    this.countdownTimer = setInterval(() => {
      this.secondsLeft -= 1;
      if (this.secondsLeft <= 0) {
        this.stopSignInTimers();
        void this.startQrSignIn();
      }
    }, COUNTDOWN_INTERVAL_MS);
  }

  private pollSignIn(poll: () => Promise<SignInStatus>): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    const timer = setInterval(() => {
      // Ticks do not wait for each other: a slow answer may overlap the next poll.
      void poll()
        .then(
          (status) => {
            // An answer to a poll that was stopped meanwhile belongs to a finished sign-in.
            if (this.pollTimer !== timer || this.destroyed) return;
            return this.handleStatus(status);
          },
          () => {
            // Poll failures are never shown; the next tick polls again.
          },
        )
        .catch(() => {
          // Nor is a failing callback: the view stays as it was.
        });
    }, POLL_INTERVAL_MS);
    this.pollTimer = timer;
  }

  private async handleStatus(answer: SignInStatus): Promise<void> {
    const status = answer?.status;
    if (status === 'ok' || status === 'empty') {
      const token = (answer as { token?: unknown }).token;
      if (typeof token !== 'string' || token === '') return;
      this.stopSignInTimers();
      this.waitingForGoogle = false;
      if (status === 'ok') await this.outcome.onPetsReady(token, petList((answer as { pets?: unknown }).pets));
      else
        await this.outcome.onAdoptRequired(
          token,
          petList((answer as { adoptable_pets?: unknown }).adoptable_pets),
          this.tab,
        );
    } else if (status === 'expired') {
      this.stopSignInTimers();
      this.waitingForGoogle = false;
      const message = (answer as { message?: unknown }).message;
      this.errorText =
        typeof message === 'string' && message !== ''
          ? message
          : this.tab === 'google'
            ? 'Google 登录已过期，请重试。'
            : '二维码已过期，请重试。';
    }
  }
}
