// What large answers of the pet service cost the application (prints figures, asserts nothing):
// the panel's QR sign-in asks a service that answers with a body of 10 MB, of 100 MB with its
// length declared, and of 100 MB without one (an event stream); for each, the peak RSS of every
// process of the application over its level before the answer (sampled every 20 ms, and the
// kernel's high-water mark), and how much of the body the service could send.
// Usage: BUILD_DIR=build tests/e2e/lib/with-desktop node bench/large-answers.mjs
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

process.env.TIDEWISP_BIN ??= resolve(process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { launchApp } = await import('../tests/e2e/lib/app.mjs');
const { clickOn, showPanel } = await import('../tests/e2e/lib/chat.mjs');
const { startHostileService } = await import('../tests/e2e/lib/hostile-service.mjs');
const { sleep, waitFor } = await import('../tests/e2e/lib/proc.mjs');
const { startService } = await import('../tests/e2e/lib/service.mjs');

const CASES = ['body-10mb', 'body-100mb', 'body-100mb-unannounced'];
const status = (pid, key) => {
  try {
    return Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

const service = await startService({ args: ['--llm', 'none'] });
const hostile = await startHostileService(service.url, { tool: 'auth_qr_create' });
const app = await launchApp({ serviceUrl: hostile.url });
try {
  const panel = await showPanel(app, '.sign-in');
  const qrShown = () => panel.eval(() => !!document.querySelector('.sign-in img.qr') && !document.querySelector('.sign-in .error-view'));
  await waitFor(qrShown, { what: 'the QR code' });
  await sleep(3000);
  console.log(`large answers, binary ${process.env.TIDEWISP_BIN}`);
  for (const name of CASES) {
    const procs = app.processes();
    const base = Object.fromEntries(procs.map((p) => [p.pid, status(p.pid, 'VmRSS')]));
    const peak = { ...base };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        for (const p of procs) peak[p.pid] = Math.max(peak[p.pid], status(p.pid, 'VmRSS'));
        await sleep(20);
      }
    })();
    hostile.queue(name);
    const t0 = Date.now();
    await clickOn(app, 'panel', '.tabs .tab:first-child');
    const text = await waitFor(() => panel.eval(() => document.querySelector('.sign-in .error-view .error')?.textContent ?? null),
      { what: `the answer to ${name}`, timeout: 120000, interval: 50 });
    const ms = Date.now() - t0;
    await sleep(1500);
    sampling = false;
    await sampler;
    const answer = hostile.answers.at(-1);
    console.log(`${name.padEnd(24)} ${ms} ms, ${(answer.bytesSent / 1048576).toFixed(1)} MiB of body sent; panel: "${text.slice(0, 120)}"`);
    for (const p of procs) {
      console.log(`    ${p.comm.padEnd(18)} RSS before ${mib(base[p.pid]).padStart(10)}  peak +${mib(peak[p.pid] - base[p.pid]).padStart(10)}  ` +
        `high-water mark ${mib(status(p.pid, 'VmHWM'))}`);
    }
    await clickOn(app, 'panel', '.error-view .retry');
    await waitFor(qrShown, { what: `the QR code after ${name}`, timeout: 30000 });
    await sleep(3000);
  }
} finally {
  await app.close();
  await hostile.close();
  await service.close();
}
