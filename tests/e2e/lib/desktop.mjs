// Tests that need a desktop other than the default one (two monitors, no keyring) run their
// file again inside a throw-away desktop of that kind, nested in the one tests/e2e/run made.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const WITH_DESKTOP = fileURLToPath(new URL('./with-desktop', import.meta.url));

/** The kind of desktop this process runs in: "default", "two-monitors", "no-keyring", ... */
export function desktopKind() {
  return process.env.WITH_DESKTOP_KIND ?? 'default';
}

/**
 * Runs the test file at `fileUrl` with node --test inside a new desktop started with `flags`
 * (e.g. ['--two-monitors']). Resolves with {status, output}.
 */
export function runInDesktop(fileUrl, flags) {
  const env = { ...process.env };
  delete env.WITH_DESKTOP_INNER;
  delete env.WITH_DESKTOP_KIND;
  // node --test marks its children; one so marked would not run its file's tests.
  delete env.NODE_TEST_CONTEXT;
  const file = resolve(fileURLToPath(fileUrl));
  return new Promise((done) => {
    const child = spawn(WITH_DESKTOP, [...flags, process.execPath, '--test', '--test-concurrency=1', file], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.once('exit', (code, signal) => done({ status: code ?? signal, output }));
  });
}

/**
 * True when this process runs in a desktop of `kind` (the file's tests then follow). Otherwise
 * registers one test, `title`, that runs the file again inside such a desktop (`--<kind>`) and
 * passes when every test there passed; its output goes to the test's diagnostics.
 */
export function inOwnDesktop(kind, fileUrl, title) {
  if (desktopKind() === kind) return true;
  test(`${title} (in a desktop of its own)`, { timeout: 300_000 }, async (t) => {
    const { status, output } = await runInDesktop(fileUrl, [`--${kind}`]);
    t.diagnostic(output.trim());
    assert.equal(status, 0, output);
    assert.match(output, /^# pass [1-9]/m, 'the tests ran');
  });
  return false;
}
