// The short form of the long run (bench/long-run: an hour): three minutes of the application
// with the pet poked every second and a chat every ten seconds. Nothing may leak: the file
// descriptors and threads of the application's processes end where they started, and memory
// does not run away (a generous bound; the hour's figures are in bench/results/2027-01-02-long-run.md).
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
  // GLib's worker threads (and what they hold) come and go between samples, about eight at a
  // time, so one sample says little. What leaks raises the floor: the fewest seen in the later
  // half of the run may not pass the fewest seen in the earlier half.
  const half = Math.floor(samples.length / 2);
  const fewest = (part, name, key) => Math.min(...part.map((s) => byName(s)[name]?.[key] ?? Infinity));
  const earlier = samples.slice(1, half + 1);
  const later = samples.slice(half + 1);
  for (const name of Object.keys(a)) {
    for (const [key, label] of [['fds', 'file descriptors'], ['threads', 'threads']]) {
      const before = fewest(earlier, name, key);
      const after = fewest(later, name, key);
      assert.ok(after <= before + 4, `${name}: ${label} at fewest ${before} earlier, ${after} later`);
    }
  }
  // RSS: PSS moves with whatever else on the machine maps the same libraries.
  const growthMiB = (last.rss - first.rss) / 1024;
  assert.ok(growthMiB < 60, `RSS grew by ${growthMiB.toFixed(1)} MiB in ${MINUTES} minutes`);
  assert.ok(last.fps > 1, `the pet still draws (${last.fps.toFixed(1)} fps)`);
});
