// What went wrong in the system credential store, read from the code of the host's refusal of a
// "credentials.<op>" call. Kept free of host calls so the fake host can share it.
import { HostError } from './errors';

/**
 * unavailable: no credential store on this desktop (no Secret Service, no session bus);
 * locked: its collection is locked, or the user dismissed the unlock prompt;
 * refused / failed: the store answered with an error of its own.
 */
export type CredentialProblem = 'unavailable' | 'locked' | 'refused' | 'failed';

const PROBLEMS = new Set<string>(['unavailable', 'locked', 'refused', 'failed']);
const OWN = /^credentials\.(?:set|get|delete): /;

/** The credential store's problem behind an error, or null when the error is not one of its own. */
export function credentialProblem(err: unknown): CredentialProblem | null {
  if (!(err instanceof HostError) || !OWN.test(err.message)) return null;
  return PROBLEMS.has(err.code) ? (err.code as CredentialProblem) : null;
}
