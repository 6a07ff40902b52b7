import { describe, expect, it } from 'vitest';
import { credentialProblem } from './credentialErrors';

describe('credentialProblem', () => {
  it.each([
    ['credentials.set: [unavailable] no credential store is available (The name org.freedesktop.secrets was not provided)', 'unavailable'],
    ['credentials.get: [locked] the credential store is locked (Cannot get secret of a locked object)', 'locked'],
    ['credentials.delete: [refused] the credential store refused the request (x)', 'refused'],
    ['credentials.set: [failed] the credential store failed ()', 'failed'],
    // Not the store's own problem: argument errors, other facilities, unknown codes, texts in the middle.
    ['credentials.set: argument "secret" must be a text', null],
    ['http.send: [unavailable] nope', null],
    ['credentials.set: [broken] something', null],
    ['wrapped: credentials.set: [locked] the credential store is locked ()', null],
  ])('%s', (message, problem) => {
    expect(credentialProblem(new Error(message))).toBe(problem);
    expect(credentialProblem(message)).toBe(problem);
  });

  it('gives null for what is no error text', () => {
    for (const value of [null, undefined, 42, { message: 'credentials.set: [locked] x' }]) expect(credentialProblem(value)).toBeNull();
  });
});
