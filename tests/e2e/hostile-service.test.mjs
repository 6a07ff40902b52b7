// A hostile pet service, met by the running application: the panel's QR sign-in asks a service
// that answers with server errors, wrong content types, broken JSON and JSON-RPC, huge bodies,
// redirects out of the scope and in a loop, a reset connection, and answers that never come or
// come too late. For every case the panel shows a clear failure (seen in the page and on a
// screenshot), nothing crashes, memory stays bounded (the 100 MB bodies are refused without
// being read), and the next call, to the healthy service behind, shows the QR code again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, launchApp } from './lib/app.mjs';
import { clickOn, showPanel } from './lib/chat.mjs';
import { painted } from './lib/panel.mjs';
import { startHostileService } from './lib/hostile-service.mjs';
import { sleep, waitFor } from './lib/proc.mjs';
import { startService } from './lib/service.mjs';
import * as x11 from './lib/x11.mjs';

mkdirSync(ARTIFACTS, { recursive: true });

const LIMIT = 'more than the limit of 16777216 bytes \\(16 MiB\\)';
// Case -> what the panel must say after "获取二维码失败：".
const ONLY = process.env.HOSTILE_CASES?.split(',');
const FAST_CASES = [
  ['status-500', /^Streamable HTTP error: Error POSTing to endpoint: the pet service fell over$/],
  // A gateway's 503 page means the service is out of reach, which the panel says in its own words.
  ['status-503-html', /^无法连接到宠物服务，请检查网络或稍后再试$/],
  ['wrong-content-type', /^Streamable HTTP error: Unexpected content type: text\/html; charset=utf-8$/],
  ['no-content-type', /^Streamable HTTP error: Unexpected content type: (null)?$/],
  // The engine's own words for a body that does not parse as JSON.
  ['truncated-json', /JSON|did not match the expected pattern/i],
  ['malformed-json', /JSON|did not match the expected pattern/i],
  ['not-json-rpc', /./],
  ['no-id', /./],
  ['batch', /^MCP error -32603: answered inside a batch$/],
  // An id beyond the safe integers is no JSON-RPC message to the client: refused at once.
  ['huge-id', /safe integer range/],
  ['body-10mb', /^MCP error -32000: ten megabytes of error$/],
  ['body-100mb', new RegExp(`^response from 127\\.0\\.0\\.1:\\d+ refused: it declares a body of 104857600 bytes, ${LIMIT}$`)],
  ['body-100mb-unannounced', new RegExp(`^response from 127\\.0\\.0\\.1:\\d+ refused: its body grew ${LIMIT}$`)],
  ['redirect-out-of-scope', /^redirect refused: .*198\.51\.100\.7/],
  ['redirect-loop', /^too many redirects \(more than 20\)$/],
  // A connection cut mid-answer, like a time-out, reads as a service out of reach.
  ['reset-mid-body', /^无法连接到宠物服务，请检查网络或稍后再试$/],
];
// Answers after which the request can only end by its 60 s time-out; run side by side.
const TIME_OUT_CASES = process.env.HOSTILE_TIMEOUTS?.split(',') ?? ['wrong-id', 'endless-stream', 'late-reply'];

function rssKiB(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/** Samples the RSS of every process of the app every 20 ms until stopped; resolves the peaks. */
function watchMemory(app) {
  const procs = app.processes();
  const base = Object.fromEntries(procs.map((p) => [p.pid, rssKiB(p.pid)]));
  const peak = { ...base };
  let stop = false;
  const done = (async () => {
    while (!stop) {
      for (const p of procs) peak[p.pid] = Math.max(peak[p.pid], rssKiB(p.pid));
      await sleep(20);
    }
    return procs.map((p) => ({ comm: p.comm, base: base[p.pid], growth: peak[p.pid] - base[p.pid] }));
  })();
  return () => ((stop = true), done);
}

const errorText = (panel) =>
  panel.eval(() => document.querySelector('.sign-in .error-view .error')?.textContent ?? null);
const qrShown = (panel) =>
  panel.eval(() => {
    const img = document.querySelector('.sign-in img.qr');
    return !!img && img.complete && img.naturalWidth > 0 && !document.querySelector('.sign-in .error-view');
  });

function assertAlive(app, before) {
  const now = app.processes().map((p) => p.pid);
  for (const p of before) assert.ok(now.includes(p.pid), `${p.comm} (${p.pid}) is still running`);
}

test('a hostile pet service: a clear failure for every bad answer, nothing crashes, the next call works', { timeout: 360_000 }, async () => {
  const service = await startService({ args: ['--llm', 'none'] });
  const hostile = await startHostileService(service.url, { tool: 'auth_qr_create' });
  const app = await launchApp({ serviceUrl: hostile.url });
  try {
    const panel = await showPanel(app, '.sign-in');
    await waitFor(() => qrShown(panel), { what: 'the QR code from the healthy service' });
    const processes = app.processes();
    const seen = [];

    for (const [name, expected] of FAST_CASES.filter(([n]) => !ONLY || ONLY.includes(n))) {
      hostile.queue(name);
      const memory = watchMemory(app);
      // The WeChat tab asks for a new QR code, as a user's click on it does.
      await clickOn(app, 'panel', '.tabs .tab:first-child');
      const text = await waitFor(() => errorText(panel), { what: `a failure shown for "${name}"`, timeout: 30000 });
      const peaks = await memory();
      const answer = hostile.answers.findLast((a) => !a.hop);
      seen.push({ name, text, peaks, bytesSent: answer.bytesSent });
      console.log(`${name}: "${text}" (${answer.bytesSent} body bytes sent; RSS growth ${peaks.map((p) => `${p.comm} ${(p.growth / 1024).toFixed(1)} MiB`).join(', ')})`);
      assert.equal(answer.case, name);
      assert.ok(text.startsWith('获取二维码失败：'), text);
      assert.match(text.slice('获取二维码失败：'.length), expected);
      if (name.startsWith('body-100mb')) {
        // Refused without reading it: the client went away after a fraction of the body.
        assert.ok(answer.bytesSent < 40 << 20, `${answer.bytesSent} bytes of the 100 MB body were taken`);
        for (const p of peaks) assert.ok(p.growth < 300 << 10, `${p.comm} grew by ${p.growth} KiB`);
      }
      await painted(panel);
      await x11.screenshot(join(ARTIFACTS, `hostile-${name}.png`));
      assertAlive(app, processes);
      // The next call, to the healthy service, works.
      await clickOn(app, 'panel', '.error-view .retry');
      await waitFor(() => qrShown(panel), { what: `the QR code again after "${name}"`, timeout: 20000 });
    }

    // The time-outs, side by side: each click on the tab starts another request.
    hostile.queue(...TIME_OUT_CASES);
    const started = Date.now();
    for (let i = 0; i < TIME_OUT_CASES.length; i++) {
      const answered = hostile.answers.length;
      await clickOn(app, 'panel', '.tabs .tab:first-child');
      await waitFor(() => hostile.answers.length > answered, { what: `request ${i + 1} with a time-out case` });
    }
    const ids = hostile.answers.slice(-TIME_OUT_CASES.length).map((a) => a.id);
    assert.deepEqual(hostile.answers.slice(-TIME_OUT_CASES.length).map((a) => a.case), TIME_OUT_CASES);
    await waitFor(() => ids.every((id) => hostile.cancelled.includes(id)), {
      what: 'the client to give up on every waiting request',
      timeout: 90000,
      interval: 500,
    }).catch(async (err) => {
      const shown = await errorText(panel).catch((e) => e.message);
      throw new Error(`${err.message}: waiting ${JSON.stringify(ids)}, cancelled ${JSON.stringify(hostile.cancelled)}, ` +
        `answers ${JSON.stringify(hostile.answers.slice(-6))}, panel "${shown}"`);
    });
    const waited = Date.now() - started;
    assert.ok(waited >= 55000, `the requests were given up after ${waited} ms, not at their time-out`);
    const text = await waitFor(() => errorText(panel), { what: 'the time-out shown' });
    assert.equal(text, '获取二维码失败：无法连接到宠物服务，请检查网络或稍后再试');
    const late = hostile.answers.find((a) => a.case === 'late-reply');
    await waitFor(() => late.lateAt, { what: 'the late reply sent', timeout: 15000 });
    await sleep(1000);
    // The late answer changes nothing: the failure stays.
    assert.equal(await errorText(panel), text);
    await painted(panel);
    await x11.screenshot(join(ARTIFACTS, 'hostile-timed-out.png'));
    assertAlive(app, processes);
    await clickOn(app, 'panel', '.error-view .retry');
    await waitFor(() => qrShown(panel), { what: 'the QR code after the time-outs', timeout: 20000 });
    await painted(panel);
    await x11.screenshot(join(ARTIFACTS, 'hostile-recovered.png'));
    assert.equal(hostile.pending(), 0);
  } finally {
    await app.close();
    await hostile.close();
    await service.close();
  }
});
