import { execFile } from 'node:child_process';

/**
 * The keyring item in which the desktop pet keeps the account token (Secret Service, through
 * libsecret): its schema is the application's identifier and its one attribute names the entry.
 */
export const TOKEN_ITEM = { 'xdg:schema': 'com.tidewisp.pet', name: 'tidewisp_token' } as const;

export class TokenUnavailable extends Error {}

/**
 * Reads the token from the user's keyring with libsecret's `secret-tool lookup` (Debian package
 * libsecret-tools). The token comes back through a pipe: it is in no process's arguments or
 * environment. `program` is for tests.
 */
export function tokenFromKeyring(program = 'secret-tool', timeoutMs = 30_000): Promise<string> {
  const args = ['lookup', ...Object.entries(TOKEN_ITEM).flat()];
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: timeoutMs, maxBuffer: 64 * 1024, encoding: 'utf8' }, (err, stdout) => {
      const token = stdout.replace(/\r?\n$/, '');
      if (!err && token !== '') return resolve(token);
      const code = (err as NodeJS.ErrnoException | null)?.code;
      if (code === 'ENOENT') {
        return reject(
          new TokenUnavailable(
            `${program} is not installed (Debian package libsecret-tools), so the keyring cannot be read; pass the token with --token-stdin instead`,
          ),
        );
      }
      if (err?.killed) return reject(new TokenUnavailable('the keyring did not answer in time (is it locked?)'));
      reject(
        new TokenUnavailable(
          'no sign-in token in the keyring: sign in in the desktop pet first (or pass the token with --token-stdin)',
        ),
      );
    });
  });
}

/** The first line of standard input (at most 512 characters) as the token. */
export function tokenFromStdin(stream: NodeJS.ReadableStream = process.stdin, limit = 4096): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = '';
    const done = (err?: Error) => {
      stream.removeListener('data', onData);
      stream.removeListener('end', onEnd);
      stream.removeListener('error', onError);
      stream.pause?.();
      if (err) return reject(err);
      const line = text.split(/\r?\n/, 1)[0]!.trim();
      if (line === '') return reject(new TokenUnavailable('no token on standard input'));
      resolve(line);
    };
    const onData = (chunk: Buffer | string) => {
      text += chunk.toString();
      if (text.includes('\n')) done();
      else if (text.length > limit)
        done(new TokenUnavailable('the first line of standard input is too long for a token'));
    };
    const onEnd = () => done();
    const onError = (e: Error) => done(new TokenUnavailable(`cannot read standard input: ${e.message}`));
    stream.on('data', onData);
    stream.on('end', onEnd);
    stream.on('error', onError);
  });
}
