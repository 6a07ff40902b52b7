import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { spawnService, tempDir } from './helpers.js';

const require = createRequire(import.meta.url);
const RUNNER = join(dirname(require.resolve('@modelcontextprotocol/conformance/package.json')), 'dist', 'index.js');
const BASELINE = join(import.meta.dirname ?? dirname(new URL(import.meta.url).pathname), 'conformance-baseline.yml');
const MUST_PASS = ['server-initialize', 'ping', 'tools-list', 'resources-list', 'dns-rebinding-protection'];

test('the MCP conformance suite (server mode) against a running serve', async (t) => {
  const data = tempDir();
  const work = tempDir();
  const svc = await spawnService(['serve', '--port', '0', '--data', data.path, '--llm', 'none']);
  try {
    const { code, output } = await new Promise<{ code: number | null; output: string }>((resolve) => {
      const child = spawn(
        process.execPath,
        [RUNNER, 'server', '--url', svc.url, '--expected-failures', BASELINE, '-o', join(work.path, 'results')],
        { cwd: work.path, stdio: ['ignore', 'pipe', 'pipe'] },
      );
      let output = '';
      child.stdout.on('data', (b) => (output += b));
      child.stderr.on('data', (b) => (output += b));
      const timer = setTimeout(() => child.kill('SIGKILL'), 240_000);
      child.on('exit', (code) => {
        clearTimeout(timer);
        resolve({ code, output });
      });
    });
    // The runner's own report goes into the test log.
    const summary = output.slice(output.indexOf('=== SUMMARY ==='));
    // Worded so that a log reader looking for a test runner's closing "N passed, N failed" line
    // does not take the conformance tally (expected failures included) for ours.
    for (const line of (summary || output).split('\n')) {
      t.diagnostic(line.replace(/(\d+) passed, (\d+) failed/, '$1 checks passed, $2 checks did not pass'));
    }
    // And why each check that did not succeed failed.
    const results = join(work.path, 'results');
    for (const dir of readdirSync(results).sort()) {
      const checks = JSON.parse(readFileSync(join(results, dir, 'checks.json'), 'utf8')) as any[];
      for (const c of checks) {
        if (c.status !== 'SUCCESS') t.diagnostic(`${c.status} ${c.id}: ${c.errorMessage ?? ''}`);
      }
    }

    for (const scenario of MUST_PASS) {
      assert.match(summary, new RegExp(`✓ ${scenario}: \\d+ passed, 0 failed`), `${scenario} passes`);
    }
    assert.equal(code, 0, 'no unexpected failure and no stale expected failure');
    // The service is still fine after the whole suite.
    const res = await fetch(new URL('/', svc.url));
    assert.equal(res.status, 200);
  } finally {
    await svc.stop();
    data.remove();
    work.remove();
  }
});
