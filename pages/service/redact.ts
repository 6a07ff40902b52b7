// The token never shows in an error text: whatever passes one on or puts one on screen scrubs it here.

const REDACTED = '[redacted]';

// Shorter texts are no credential, and replacing them would garble the message.
const MIN_SECRET_LENGTH = 6;

/** Whether `secret` is long enough to be scrubbed from texts. */
export function isScrubbable(secret: unknown): secret is string {
  return typeof secret === 'string' && secret.length >= MIN_SECRET_LENGTH;
}

/** `text` with every occurrence of `secret` replaced by "[redacted]". */
export function redact(text: string, secret: unknown): string {
  return isScrubbable(secret) ? text.split(secret).join(REDACTED) : text;
}
