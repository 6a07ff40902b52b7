import { describe, expect, it } from 'vitest';
import { redact } from './redact';

describe('scrubbing the token from a text', () => {
  it.each([
    ['every occurrence goes', 'bad tok-123456 (tok-123456)', 'tok-123456', 'bad [redacted] ([redacted])'],
    ['a text without it stays', 'no pet', 'tok-123456', 'no pet'],
    ['a secret under six characters is no credential', 'abc at abcde', 'abcde', 'abc at abcde'],
    ['six characters are one', 'x abcdef y', 'abcdef', 'x [redacted] y'],
    ['no secret', 'text', undefined, 'text'],
    ['an empty secret', 'text', '', 'text'],
  ])('%s', (_name, text, secret, expected) => {
    expect(redact(text, secret)).toBe(expected);
  });
});
