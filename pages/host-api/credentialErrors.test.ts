import { describe, expect, it } from 'vitest';
import { credentialProblem } from './credentialErrors';
import { HostError, hostErrorFrom } from './errors';

describe('credentialProblem', () => {
  // Each refusal as the host sends it over the bridge: "[<code>] <text>".
  it.each([
    [
      '[unavailable] credentials.set: [unavailable] no credential store is available (The name org.freedesktop.secrets was not provided)',
      'unavailable',
    ],
    [
      '[locked] credentials.get: [locked] the credential store is locked (Cannot get secret of a locked object)',
      'locked',
    ],
    ['[refused] credentials.delete: [refused] the credential store refused the request (x)', 'refused'],
    ['[failed] credentials.set: [failed] the credential store failed ()', 'failed'],
    // Not the store's own problem: argument errors, other facilities, other codes, texts in the middle.
    ['[bad_argument] credentials.set: argument "secret" must be a text', null],
    ['[unavailable] http.send: [unavailable] nope', null],
    ['[out_of_scope] credentials.set: [locked] something', null],
    ['[locked] wrapped: credentials.set: [locked] the credential store is locked ()', null],
  ])('%s', (wire, problem) => {
    expect(credentialProblem(hostErrorFrom(new Error(wire)))).toBe(problem);
    expect(credentialProblem(hostErrorFrom(wire))).toBe(problem);
  });

  it('reads the code, never the text', () => {
    expect(credentialProblem(new HostError('locked', 'credentials.get: the store says no'))).toBe('locked');
    expect(credentialProblem(new HostError('failed', 'credentials.get: [locked] x'))).toBe('failed');
  });

  it('gives null for what is no host refusal', () => {
    const text = 'credentials.set: [locked] x';
    for (const value of [null, undefined, 42, { message: text }, text, new Error(text)])
      expect(credentialProblem(value)).toBeNull();
  });
});
