import { createHash, randomBytes } from 'node:crypto';

/** A new sign-in token: 256 random bits, URL-safe. */
export function newToken(): string {
  return 'twp_' + randomBytes(32).toString('base64url');
}

/** What the database keeps instead of the token. */
export function tokenHash(token: string): string {
  return createHash('sha256').update(token, 'utf8').digest('hex');
}

/** An unguessable id for sign-in scenes (128 random bits). */
export function newSceneId(): string {
  return randomBytes(16).toString('base64url');
}
