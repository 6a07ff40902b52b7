import { createHmac, timingSafeEqual } from 'node:crypto';

/**
 * How a local pet service shows the desktop pet that it is the user's own before the pet sends
 * it the account token: the pet sends a fresh nonce, and only a holder of the token can answer
 * with HMAC-SHA256(token, context + address + nonce). The address is the one the service
 * listens on ("127.0.0.1:18789"), so a program on the pet's port cannot pass the question on to
 * a real service elsewhere and hand back its answer.
 */
export const PROOF_TOOL = 'local_proof';
export const PROOF_CONTEXT = 'tidewisp-pet local service proof v1';
/** Lower-case hexadecimal, 32 to 128 digits (16 to 64 random bytes). */
export const NONCE_FORM = /^[0-9a-f]{32,128}$/;

export function localProof(token: string, authority: string, nonce: string): string {
  return createHmac('sha256', token).update(`${PROOF_CONTEXT}\n${authority}\n${nonce}`).digest('hex');
}

/** Whether `proof` is the answer for this token, address and nonce (compared in constant time). */
export function isLocalProof(proof: string, token: string, authority: string, nonce: string): boolean {
  const want = Buffer.from(localProof(token, authority, nonce), 'utf8');
  const got = Buffer.from(proof, 'utf8');
  return got.length === want.length && timingSafeEqual(got, want);
}
