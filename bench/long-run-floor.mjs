// The engine's own floor for the long run: the bare window (renderer-webkit-host.c) showing a
// page that does what the pet page does under the long run's pokes, and nothing of ours: a
// canvas redrawn about 9 times a second, and above it the speech bubble with the pet page's own
// styles (its 10 px background blur included), made anew every second with the next line of a
// few, a longer line of its own every tenth time. The web process's RSS is sampled each minute;
// growth per hour at the end, after the warm-up, as bench/long-run prints it.
//
// Usage: tests/e2e/lib/with-desktop node bench/long-run-floor.mjs [minutes=60]
//   BUBBLE=0 leaves the bubble out (the canvas alone), BUBBLE=kept keeps one bubble element and
//   changes its text (its entrance replayed as an animation), BUBBLE=still shows one bubble that
//   never changes; BLUR=0 drops the bubble's blur;
//   FLOOR_SHOT=file.png saves a screenshot of the desktop 5 s in.
//   CHAT_EVERY_MS=n shows instead, in a window of the panel's size, the chat view's list with
//   its styles: every n ms an exchange (the user's row, then the reply's row, first with the
//   cursor, its text 200 ms later), the oldest rows leaving past 100, scrolled to the bottom.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildBareHost } from './bare-host.mjs';
import { slope } from './long-run.mjs';
import { processTree, sleep } from '../tests/e2e/lib/proc.mjs';
import * as x11 from '../tests/e2e/lib/x11.mjs';

const minutes = Number(process.argv[2] ?? 60);
const SAMPLE_SECONDS = Number(process.env.SAMPLE_SECONDS ?? 60);
const WARM_UP_SECONDS = Number(process.env.WARM_UP_SECONDS ?? 120);
const BUBBLE = process.env.BUBBLE !== '0';
const KEPT = process.env.BUBBLE === 'kept';
const STILL = process.env.BUBBLE === 'still';
const BLUR = process.env.BLUR !== '0';

const bubbleStyle = `
  .wrap { position: relative; display: flex; flex-direction: column; align-items: center; margin-top: 12px; }
  .bubble { position: absolute; z-index: 1; top: -8px; left: 50%; transform: translateX(-50%); max-width: 146px;
    padding: 5px 10px; border: 1px solid rgba(204, 241, 255, 0.2); border-radius: 14px; background: #0517269e;
    ${BLUR ? '-webkit-backdrop-filter: blur(10px); backdrop-filter: blur(10px);' : ''}
    box-shadow: 0 10px 24px #00000024; color: #f1fcfff2; font-size: 12px; line-height: 16px; white-space: nowrap;
    animation: bubble-in 180ms ease-out; }
  .text { display: block; overflow: hidden; text-overflow: ellipsis; }
  .bubble::after { content: ''; position: absolute; left: 50%; top: calc(100% + 1px); transform: translateX(-50%);
    border-left: 7px solid transparent; border-right: 7px solid transparent; border-top: 7px solid #0517269e; }
  @keyframes bubble-in { from { opacity: 0; transform: translateX(-50%) translateY(3px) scale(0.94); } }`;

const page = `<!doctype html><html><head><meta charset="utf-8"><style>
  html, body { margin: 0; background: transparent; font-family: sans-serif; } ${bubbleStyle}
</style></head><body><div class="wrap"><canvas width="150" height="184"></canvas></div><script>
  const canvas = document.querySelector('canvas');
  const c = canvas.getContext('2d');
  let last = 0;
  function frame(now) {
    requestAnimationFrame(frame);
    if (now - last < 110) return;
    last = now;
    const t = now / 1000;
    c.clearRect(0, 0, 150, 184);
    const g = c.createRadialGradient(75, 70, 4, 75, 70, 60);
    g.addColorStop(0, 'rgba(146, 236, 255, 0.5)');
    g.addColorStop(1, 'rgba(146, 236, 255, 0)');
    c.fillStyle = g;
    c.fillRect(0, 0, 150, 184);
    c.fillStyle = 'rgba(200, 190, 255, 0.8)';
    c.beginPath();
    c.ellipse(75, 60 + 4 * Math.sin(t), 40 + 3 * Math.sin(t * 2), 34, 0, Math.PI, 0);
    c.fill();
    c.strokeStyle = 'rgba(200, 190, 255, 0.4)';
    c.lineWidth = 3;
    for (let k = 0; k < 7; k++) {
      c.beginPath();
      c.moveTo(45 + k * 10, 62);
      for (let y = 62; y < 170; y += 12) c.lineTo(45 + k * 10 + 5 * Math.sin(t * 2 + y / 20 + k), y);
      c.stroke();
    }
  }
  requestAnimationFrame(frame);
  const lines = ['唔…被你戳醒了', '嘿嘿，好痒', '再戳我要生气啦', '哼！', '好啦好啦', '别闹～'];
  let n = 0;
  ${BUBBLE ? '' : 'n = -1;'}
  const timer = n === 0 && setInterval(() => {
    n++;
    const line = n % 10 === 0 ? '这是第 ' + n + ' 句比较长的回复…' : lines[n % lines.length];
    const old = document.querySelector('.bubble');
    if (${KEPT} && old) {
      old.firstChild.textContent = line;
      old.getAnimations().forEach((a) => a.cancel());
      old.animate([{ opacity: 0, transform: 'translateX(-50%) translateY(3px) scale(0.94)' }, {}], { duration: 180, easing: 'ease-out' });
      return;
    }
    if (old) old.remove();
    const bubble = document.createElement('div');
    bubble.className = 'bubble';
    const text = document.createElement('span');
    text.className = 'text';
    text.textContent = line;
    bubble.append(text);
    document.querySelector('.wrap').prepend(bubble);
    if (${STILL}) clearInterval(timer);
  }, 1000);
</script></body></html>`;

function rssKiB(pid) {
  try {
    return Number(/^Rss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return null;
  }
}

const CHAT_EVERY_MS = Number(process.env.CHAT_EVERY_MS ?? 0);
const chatPage = `<!doctype html><html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #fff; font-family: sans-serif; font-size: 14px; }
  .messages { height: 100%; box-sizing: border-box; overflow-y: auto; padding: 12px; display: flex; flex-direction: column; gap: 10px; }
  .row { display: flex; gap: 8px; }
  .row.user { flex-direction: row-reverse; }
  .msg-avatar { font-size: 20px; flex-shrink: 0; align-self: flex-end; }
  .bubble { max-width: 72%; padding: 8px 12px; border-radius: 14px; line-height: 1.5; overflow-wrap: anywhere;
    word-break: break-word; white-space: normal; user-select: text; }
  .row.user .bubble { background: #07c160; color: #fff; border-bottom-right-radius: 4px; }
  .row.pet .bubble { background: #f2f2f2; color: #1a1a1a; border-bottom-left-radius: 4px; }
  .cursor { animation: blink 1s step-end infinite; }
  @keyframes blink { 0% { visibility: visible; } 50%, 100% { visibility: hidden; } }
</style></head><body><div class="messages"></div><script>
  const list = document.querySelector('.messages');
  const row = (role, text) => {
    const r = document.createElement('div');
    r.className = 'row ' + role;
    if (role === 'pet') {
      const a = document.createElement('span');
      a.className = 'msg-avatar';
      a.textContent = '🪼';
      r.append(a);
    }
    const b = document.createElement('div');
    b.className = 'bubble';
    if (text === null) {
      const c = document.createElement('span');
      c.className = 'cursor';
      c.textContent = '▋';
      b.append(c);
    } else b.textContent = text;
    r.append(b);
    return r;
  };
  let i = 0;
  setInterval(() => {
    while (list.children.length > 98) list.firstElementChild.remove();
    list.append(row('user', 'long run ' + i++));
    const reply = row('pet', null);
    list.append(reply);
    setTimeout(() => {
      reply.lastElementChild.textContent = 'Blub blub, the sea is warm today. Shall we drift together? (' + i + ')';
      setTimeout(() => list.scrollTo({ top: list.scrollHeight, behavior: 'smooth' }), 30);
    }, 200);
    setTimeout(() => list.scrollTo({ top: list.scrollHeight, behavior: 'smooth' }), 30);
  }, ${CHAT_EVERY_MS || 1000});
</script></body></html>`;

const work = mkdtempSync(join(tmpdir(), 'long-run-floor-'));
const bare = buildBareHost(work);
const file = join(work, 'floor.html');
writeFileSync(file, CHAT_EVERY_MS ? chatPage : page);
const child = spawn(bare, [pathToFileURL(file).href], {
  env: CHAT_EVERY_MS ? { ...process.env, TW_SIZE: '360x520' } : process.env,
  stdio: ['ignore', 'ignore', 'inherit'],
});
if (CHAT_EVERY_MS) console.log(`long-run floor: ${minutes} min, bare window of the panel's size, a chat exchange every ${CHAT_EVERY_MS} ms`);
else console.log(`long-run floor: ${minutes} min, bare window, bubble ${BUBBLE ? (STILL ? 'shown once, never changed' : KEPT ? 'kept, its text changed every 1 s' : 'made anew every 1 s') : 'none'}${BUBBLE && !BLUR ? ' without blur' : ''}, samples every ${SAMPLE_SECONDS} s`);
const samples = [];
const start = Date.now();
try {
  if (process.env.FLOOR_SHOT) {
    await sleep(5000);
    await x11.screenshot(process.env.FLOOR_SHOT);
  }
  for (let k = 1; k * SAMPLE_SECONDS <= minutes * 60; k++) {
    await sleep(Math.max(0, start + k * SAMPLE_SECONDS * 1000 - Date.now()));
    const web = processTree(child.pid).find((p) => p.comm.startsWith('WebKitWebProces'));
    const rss = web ? rssKiB(web.pid) : null;
    if (rss === null) throw new Error('the bare window has no web process');
    const t = (Date.now() - start) / 1000;
    samples.push({ t, rss });
    console.log(`${(t / 60).toFixed(1).padStart(5)} min  web process RSS ${(rss / 1024).toFixed(1)} MiB`);
  }
} finally {
  child.kill('SIGTERM');
}
const used = samples.filter((s) => s.t >= WARM_UP_SECONDS);
const perHour = slope(used.map((s) => s.t / 3600), used.map((s) => s.rss)) / 1024;
console.log(`growth per hour over ${used.length} samples after the warm-up: web process RSS ${perHour.toFixed(2)} MiB/h`);
