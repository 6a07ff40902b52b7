// What went wrong in the system credential store, read from the host's error text
// "credentials.<op>: [<code>] ...". Kept free of host calls so the fake host can share it.

/**
 * unavailable: no credential store on this desktop (no Secret Service, no session bus);
 * locked: its collection is locked, or the user dismissed the unlock prompt;
 * refused / failed: the store answered with an error of its own.
 */
export type CredentialProblem = 'unavailable' | 'locked' | 'refused' | 'failed';

const PROBLEM = /^credentials\.(?:set|get|delete): \[(unavailable|locked|refused|failed)\] /;

/** The credential store's problem behind an error, or null when the error is not one of its own. */
export function credentialProblem(err: unknown): CredentialProblem | null {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : null;
  const match = message === null ? null : PROBLEM.exec(message);
  return match ? (match[1] as CredentialProblem) : null;
}
