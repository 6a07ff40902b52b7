// The one shape of a host refusal in the pages: a code from the contract's closed set, which
// pages branch on, and the host's text, which people read.
import { ERROR_CODES, type ErrorCode } from '../generated/contract';

export type { ErrorCode };

export class HostError extends Error {
  constructor(
    readonly code: ErrorCode,
    message: string,
  ) {
    super(message);
  }
}

const KNOWN = new Set<string>(ERROR_CODES);
const WIRE = /^\[([a-z_]+)\] ([\s\S]*)$/;

/** A refusal as the host sends it ("[<code>] <text>"), or whatever else a call rejected with. */
export function hostErrorFrom(err: unknown): HostError {
  if (err instanceof HostError) return err;
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);
  const wire = WIRE.exec(text);
  if (wire && KNOWN.has(wire[1])) return new HostError(wire[1] as ErrorCode, wire[2]);
  return new HostError('failed', text);
}

/** Whether `err` is a host refusal with one of `codes`. */
export function hasCode(err: unknown, ...codes: ErrorCode[]): err is HostError {
  return err instanceof HostError && codes.includes(err.code);
}
