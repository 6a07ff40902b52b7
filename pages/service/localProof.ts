// A local pet service shows that it is the user's own before any page sends it the account
// token: the page asks `local_proof` with a fresh nonce, and only a holder of the token can
// answer with HMAC-SHA256(token, context + address + nonce). The reference service holds the
// token because it read it from the keyring. The address (host:port the page addresses) keeps a
// program on the port from passing the question on to a real service elsewhere.
import type { CallToolResult } from '@modelcontextprotocol/sdk/types.js';

export const PROOF_TOOL = 'local_proof';
export const PROOF_CONTEXT = 'tidewisp-pet local service proof v1';

/** The service at `authority` did not show that it holds the token: it was sent nothing else. */
export class UnprovenServiceError extends Error {
  constructor(
    readonly authority: string,
    readonly reason: string,
  ) {
    super(`the service at ${authority} did not prove that it is this user's own (${reason}); the token was not sent`);
    this.name = 'UnprovenServiceError';
  }
}

function hex(bytes: Uint8Array): string {
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** 32 random bytes as 64 lower-case hexadecimal digits. */
export function newNonce(): string {
  return hex(crypto.getRandomValues(new Uint8Array(32)));
}

/** The answer only a holder of `token` can give for this address and nonce. */
export async function localProof(token: string, authority: string, nonce: string): Promise<string> {
  const enc = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', enc.encode(token), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  const mac = await crypto.subtle.sign('HMAC', key, enc.encode(`${PROOF_CONTEXT}\n${authority}\n${nonce}`));
  return hex(new Uint8Array(mac));
}

/** The proof in a `local_proof` answer: structuredContent.proof, else the first text item's JSON. */
export function proofOf(result: CallToolResult): unknown {
  const structured = result.structuredContent as { proof?: unknown } | undefined;
  if (structured && typeof structured.proof === 'string') return structured.proof;
  const first = Array.isArray(result.content) ? result.content[0] : undefined;
  if (first?.type !== 'text') return undefined;
  try {
    return (JSON.parse(first.text) as { proof?: unknown } | null)?.proof;
  } catch {
    return undefined;
  }
}
