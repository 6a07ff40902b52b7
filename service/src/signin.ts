import type { Clock } from './clock.js';
import type { Store } from './store.js';
import { newSceneId, newToken, tokenHash } from './tokens.js';

export type Provider = 'wechat' | 'google';

export const QR_TTL_MS = 120_000;
export const BROWSER_TTL_MS = 600_000;
/** How long an approved sign-in keeps answering its polls with the token. */
const APPROVED_TTL_MS = 120_000;
const MAX_SCENES = 10_000;

export const EXPIRED_TEXT: Record<Provider, string> = {
  wechat: '二维码已过期，请重试。',
  google: 'Google 登录已过期，请重试。',
};

/** A browser sign-in id as the desktop makes them (a UUID); it becomes part of a URL path. */
export const BROWSER_SESSION_ID = /^[A-Za-z0-9-]{8,64}$/;

interface Scene {
  id: string;
  provider: Provider;
  createdAt: number;
  expiresAt: number;
  approved?: { userId: number; userName: string; token: string; at: number };
}

export type Poll =
  | { status: 'pending' }
  | { status: 'expired'; message: string }
  | { status: 'approved'; token: string; userId: number };

export type Approval =
  { ok: true; userName: string; already: boolean } | { ok: false; reason: 'expired' | 'bad-user'; message: string };

export class SignInError extends Error {}

/**
 * Sign-in scenes (QR codes and browser sign-ins) waiting for the user's approval. They live
 * in memory only: the token of an approved scene must be handed to the poller, and the
 * database keeps nothing but token hashes. A restart simply makes pending sign-ins expire.
 */
export class SignIns {
  private scenes = new Map<string, Scene>();

  constructor(
    private readonly store: Store,
    private readonly clock: Clock,
    private readonly autoApproveMs: number | undefined,
  ) {}

  createQr(): { sceneId: string; expiresIn: number } {
    const scene = this.add(newSceneId(), 'wechat', QR_TTL_MS);
    return { sceneId: scene.id, expiresIn: Math.round(QR_TTL_MS / 1000) };
  }

  /** Starts (or, while it is still open, reuses) the browser sign-in with the caller's id. */
  startBrowser(sessionId: string): { sessionId: string } {
    if (!BROWSER_SESSION_ID.test(sessionId)) {
      throw new SignInError('session_id 应为 UUID（8 到 64 个字母、数字或连字符）');
    }
    const key = sceneKey('google', sessionId);
    const existing = this.live(key);
    if (!existing) this.add(sessionId, 'google', BROWSER_TTL_MS);
    return { sessionId };
  }

  /** The scene for an approval page, or undefined when unknown or expired. */
  lookup(provider: Provider, id: string): { approvedAs?: string; expiresAt: number } | undefined {
    const scene = this.live(sceneKey(provider, id));
    if (!scene) return undefined;
    return { approvedAs: scene.approved?.userName, expiresAt: scene.expiresAt };
  }

  approve(provider: Provider, id: string, rawUser: string): Approval {
    const scene = this.live(sceneKey(provider, id));
    if (!scene) return { ok: false, reason: 'expired', message: EXPIRED_TEXT[provider] };
    if (scene.approved) return { ok: true, userName: scene.approved.userName, already: true };
    const user = normaliseUserName(rawUser);
    if (user === null) {
      return { ok: false, reason: 'bad-user', message: '用户名需为 1 到 32 个字符，且不能含控制字符。' };
    }
    this.approveScene(scene, user);
    return { ok: true, userName: user, already: false };
  }

  poll(provider: Provider, id: string): Poll {
    const scene = this.live(sceneKey(provider, id));
    if (!scene) return { status: 'expired', message: EXPIRED_TEXT[provider] };
    if (!scene.approved) return { status: 'pending' };
    return { status: 'approved', token: scene.approved.token, userId: scene.approved.userId };
  }

  private approveScene(scene: Scene, userName: string): void {
    const now = this.clock.now();
    const token = newToken();
    const user = this.store.transaction(() => {
      const u = this.store.ensureUser(userName, now);
      this.store.addToken(tokenHash(token), u.id, now);
      return u;
    });
    scene.approved = { userId: user.id, userName: user.name, token, at: now };
  }

  private add(id: string, provider: Provider, ttl: number): Scene {
    this.sweep();
    if (this.scenes.size >= MAX_SCENES) throw new SignInError('登录请求过多，请稍后再试。');
    const now = this.clock.now();
    const scene: Scene = { id, provider, createdAt: now, expiresAt: now + ttl };
    this.scenes.set(sceneKey(provider, id), scene);
    return scene;
  }

  /** The scene if it still counts, after applying automatic approval and expiry. */
  private live(key: string): Scene | undefined {
    const scene = this.scenes.get(key);
    if (!scene) return undefined;
    const now = this.clock.now();
    if (!scene.approved && this.autoApproveMs !== undefined) {
      const due = scene.createdAt + this.autoApproveMs;
      if (now >= due && due < scene.expiresAt) this.approveScene(scene, 'demo');
    }
    if (this.ended(scene, now)) {
      this.scenes.delete(key);
      return undefined;
    }
    return scene;
  }

  private ended(scene: Scene, now: number): boolean {
    return scene.approved ? now >= scene.approved.at + APPROVED_TTL_MS : now >= scene.expiresAt;
  }

  private sweep(): void {
    const now = this.clock.now();
    for (const [key, scene] of this.scenes) if (this.ended(scene, now)) this.scenes.delete(key);
  }
}

function sceneKey(provider: Provider, id: string): string {
  return `${provider}:${id}`;
}

/** Trimmed, NFC, 1 to 32 characters, no control characters; null when unusable. */
export function normaliseUserName(raw: string): string | null {
  const name = raw.normalize('NFC').trim();
  const length = Array.from(name).length;
  if (length < 1 || length > 32) return null;
  if (/[\p{Cc}\p{Cf}\u2028\u2029]/u.test(name)) return null;
  return name;
}
