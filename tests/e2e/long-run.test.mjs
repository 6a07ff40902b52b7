// The short form of the long run (bench/long-run: an hour): three minutes of the application
// with the pet poked every second and a chat every ten seconds. Nothing may leak: the file
// descriptors and threads of the application's processes end where they started, and memory
// does not run away (a generous bound; the hour's figures are in bench/long-run-results.md).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { longRun, printSummary } from '../../bench/long-run.mjs';

const MINUTES = Number(process.env.LONG_RUN_MINUTES ?? 3);

test(`a ${MINUTES}-minute run under load leaks no descriptors or threads and keeps its memory`, { timeout: (MINUTES + 3) * 60_000 }, async () => {
  const result = await longRun({ minutes: MINUTES, sampleSeconds: 20, warmUpSeconds: 40, log: (line) => console.log(line) });
  printSummary(result, (line) => console.log(line));
  const { samples } = result;
  assert.ok(samples.length >= MINUTES * 3 - 1, `${samples.length} samples`);
  assert.equal(result.pokeFailures, 0, 'every poke reached the service');
  assert.equal(result.chatFailures, 0, `every chat was answered: ${result.chatErrors.join('; ')}`);
  assert.ok(result.chats >= MINUTES * 6 - 2, `${result.chats} chats`);
  // Compared from the second sample on: the first may still see the start-up settling.
  const first = samples[1];
  const last = samples.at(-1);
  const byName = (s) => Object.fromEntries(s.procs.map((p) => [p.comm, p]));
  const a = byName(first);
  const b = byName(last);
  assert.deepEqual(Object.keys(b).sort(), Object.keys(a).sort(), 'the same processes throughout');
  for (const name of Object.keys(a)) {
    assert.ok(b[name].fds <= a[name].fds + 4, `${name}: file descriptors ${a[name].fds} -> ${b[name].fds}`);
    assert.ok(b[name].threads <= a[name].threads + 4, `${name}: threads ${a[name].threads} -> ${b[name].threads}`);
  }
  // RSS: PSS moves with whatever else on the machine maps the same libraries.
  const growthMiB = (last.rss - first.rss) / 1024;
  assert.ok(growthMiB < 60, `RSS grew by ${growthMiB.toFixed(1)} MiB in ${MINUTES} minutes`);
  assert.ok(last.fps > 1, `the pet still draws (${last.fps.toFixed(1)} fps)`);
});
