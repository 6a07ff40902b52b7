// Memory of the web process and of the host while the host delivers 20,000 events of about
// 1.2 kB to both pages (MODE=emit, the default) or refuses 20,000 calls, which cross the bridge
// without any script (MODE=refused): RSS before, after each burst of 2,000 and 40 s later.
// Prints figures.
//   tests/e2e/lib/with-desktop node bench/event-memory.mjs   (TIDEWISP_BIN: the executable)
import { readFileSync } from 'node:fs';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { processTree, sleep } from '../tests/e2e/lib/proc.mjs';
const app = await launchApp({});
await sleep(8000);
const web = () => processTree(app.pid).find((p) => p.comm.startsWith('WebKitWebProces')).pid;
const rssOf = (pid) => (Number(/^Rss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024).toFixed(1);
const rss = () => `web process ${rssOf(web())} MiB, host ${rssOf(app.pid)} MiB`;
const panel = await app.page('panel');
const mode = process.env.MODE ?? 'emit';
console.log(mode, 'start', rss());
for (let round = 0; round < 10; round++) {
  await panel.eval((mode, round) => {
    const h = window.webkit.messageHandlers.tidewisp;
    const calls = [];
    for (let i = 0; i < 2000; i++) {
      const text = `${round}-${i}-` + Math.random().toString(36).repeat(60);
      calls.push(mode === 'emit'
        ? h.postMessage({ kind: 'event', name: 'emit', args: { event: 'pet-state', payload: { endpoint: 'x', pet_id: 'nobody-' + text, state: {} } } }).catch(() => 0)
        : h.postMessage({ kind: 'command', name: 'no_such_' + text.slice(0, 40), args: { pad: text } }).catch(() => 0));
    }
    return Promise.all(calls).then(() => true);
  }, mode, round);
  console.log(mode, `after ${(round + 1) * 2000}`, rss());
}
await sleep(40000);
console.log(mode, 'after 40 s quiet', rss());
await app.close();
