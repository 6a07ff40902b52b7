// A long run of the real application with the reference pet service (prints figures): the
// service's pet changes state every second (a poke from a session of our own, as another
// device of the user would make it) and the panel chats every ten seconds. Every sample, for
// every process of the application: RSS, PSS, open file descriptors and threads; and the frame
// rate of the desktop pet (frames the pet page drew since the last sample). At the end: growth
// per hour (least-squares slope over the samples after the warm-up) and the frame rate of the
// first and the last third of those samples. PSS depends on what other programs share the same
// libraries at the moment; on a shared machine RSS is the steadier figure.
//
// Usage: bench/long-run [minutes=60]   (SAMPLE_SECONDS, default 60; WARM_UP_SECONDS, default 120)
// To look inside the web process: LONG_RUN_DETAIL=1 adds its resident memory by mapping and the
// pages' element counts to each sample, and with JSC_logGC=1 also the script heap.
// tests/e2e/long-run.test.mjs runs a short form of it through `longRun`.
import { readFileSync, readdirSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { clickOn, pressKey, showPanel, storeBinding, typeText } from '../tests/e2e/lib/chat.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/proc.mjs';
import { serviceClient, signedInWithPet, startService } from '../tests/e2e/lib/service.mjs';
import * as x11 from '../tests/e2e/lib/x11.mjs';

const POKE_EVERY_MS = Number(process.env.LONG_RUN_POKE_EVERY_MS ?? 1000);
const CHAT_EVERY_MS = Number(process.env.LONG_RUN_CHAT_EVERY_MS ?? 10000);
// To find what grows, parts of the load can be switched off: LONG_RUN_POKE=0, LONG_RUN_CHAT=0.
const POKING = process.env.LONG_RUN_POKE !== '0';
const CHATTING = process.env.LONG_RUN_CHAT !== '0';
// LONG_RUN_CHAT=keys types each message on the keyboard instead (no script in the page per chat;
// replies are not checked); LONG_RUN_CHAT=probe runs the chat's script in the page without sending;
// LONG_RUN_CHAT=blind sends without looking for the reply (the next waits until the input is
// enabled again); LONG_RUN_CHAT=service sends the chats from the session of our own (the pet
// sees them, the panel's conversation stays empty).
const CHAT_MODE = process.env.LONG_RUN_CHAT ?? '1';
// LONG_RUN_CHATS=n stops chatting after n messages (the pokes go on).
const CHAT_LIMIT = Number(process.env.LONG_RUN_CHATS ?? Infinity);
// LONG_RUN_CHAT_REST=n:ms rests ms after every n chats and logs the web process's RSS at the end
// of each rest: what stays once the engine had time to collect.
const [REST_EVERY, REST_MS] = (process.env.LONG_RUN_CHAT_REST ?? '0:0').split(':').map(Number);
const CHAT_FAILED_TEXT = '（宠物暂时无法回复）';

function processFigures(pid, comm) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    const threads = Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    const fds = readdirSync(`/proc/${pid}/fd`).length;
    return { pid, comm, rss: kb('Rss'), pss: kb('Pss'), fds, threads };
  } catch {
    return null; // gone between the listing and the reading
  }
}

/**
 * Resident memory of one process split by what maps it (LONG_RUN_DETAIL=1): the heap, anonymous
 * mappings, the stacks, files (libraries, caches) and named others, in kB.
 */
function mappingsOf(pid) {
  const out = {};
  let kind = null;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
      if (head) {
        const name = head[2].trim();
        kind = name === '' ? `anon ${head[1]}` : name.startsWith('/') ? (name.includes('.so') ? 'libraries' : 'files') : name.replace(/:.*$/, ']');
        continue;
      }
      const rss = /^Rss:\s+(\d+) kB/.exec(line);
      if (rss && kind) out[kind] = (out[kind] ?? 0) + Number(rss[1]);
    }
  } catch {
    return null;
  }
  return out;
}

/** Least-squares slope of ys over xs. */
export function slope(xs, ys) {
  const n = xs.length;
  if (n < 2) return 0;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den === 0 ? 0 : num / den;
}

// Counts the frames the pet page draws: the renderer clears the jellyfish canvas once per frame.
function installFrameCounter() {
  if (window.__longRunFrames) return true;
  // Also counted: changes of the pet's look (mood or colour) and the canvases the page makes.
  const counter = { frames: 0, looks: 0, canvases: 0 };
  window.__longRunFrames = counter;
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    if (this.canvas?.classList?.contains('jellyfish')) counter.frames++;
    return clear.apply(this, args);
  };
  const make = Document.prototype.createElement;
  Document.prototype.createElement = function (name, ...rest) {
    if (String(name).toLowerCase() === 'canvas') counter.canvases++;
    return make.call(this, name, ...rest);
  };
  const pet = document.querySelector('.pet');
  if (pet) new MutationObserver(() => counter.looks++).observe(pet, { attributes: true, attributeFilter: ['data-mood', 'data-accent'] });
  return true;
}

/**
 * Runs the application for `minutes` under load and samples it every `sampleSeconds`. `log`
 * receives one line per sample. Resolves with {samples, summary, chats, pokes}.
 */
export async function longRun({ minutes = 60, sampleSeconds = 60, warmUpSeconds = 120, log = console.log } = {}) {
  const service = await startService({ args: ['--llm', 'none'] });
  let app;
  const stop = { now: false };
  const counts = { pokes: 0, pokeFailures: 0, chats: 0, chatFailures: 0, chatErrors: [] };
  try {
    app = await launchApp({ serviceUrl: service.url });
    const bound = await signedInWithPet(service.url, { petId: 'lumi' });
    await storeBinding(app, { token: bound.token, active_pet_id: bound.pet.id, active_pet: bound.pet });
    // One automation session drives both pages: a script runs in whichever page the session
    // has switched to last, so calls into the pages take turns.
    let turn = Promise.resolve();
    const serial = (page) => ({
      eval: (...args) => {
        const run = turn.then(() => page.eval(...args));
        turn = run.catch(() => {});
        return run;
      },
    });
    const panel = serial(await showPanel(app, '.chat textarea'));
    const pet = serial(await app.page('pet'));
    // Both pages settle after the binding arrives (the pet page reloads its state): the load
    // starts once the chat has stayed on screen for a few seconds.
    for (let steady = 0; steady < 5; ) {
      await sleep(1000);
      steady = (await panel.eval(() => !!document.querySelector('.chat textarea'))) ? steady + 1 : 0;
    }
    await x11.moveMouse(5, 5); // the pointer rests away from the pet, as it mostly does
    await pet.eval(installFrameCounter);

    // Waits between pokes and chats end early when the run ends (the intervals can be long).
    const pause = async (ms) => {
      const until = Date.now() + ms;
      while (!stop.now && Date.now() < until) await sleep(Math.min(500, until - Date.now()));
    };
    const client = await serviceClient(service.url);
    const poker = (async () => {
      while (POKING && !stop.now) {
        const next = Date.now() + POKE_EVERY_MS;
        try {
          await client.tool('pet_interact', { token: bound.token, pet_id: bound.pet.id, type: 'poke' });
          counts.pokes++;
        } catch {
          counts.pokeFailures++;
        }
        await pause(next - Date.now());
      }
    })();
    if (CHAT_MODE === 'keys') await clickOn(app, 'panel', '.chat textarea');
    const chatter = (async () => {
      for (let i = 0; CHATTING && !stop.now && i < CHAT_LIMIT; i++) {
        if (REST_EVERY > 0 && i > 0 && i % REST_EVERY === 0) {
          await pause(REST_MS);
          const web = app.processes().filter((p) => p.comm.startsWith('WebKitWebProc')).map((p) => processFigures(p.pid, p.comm));
          log(`after ${i} chats and ${REST_MS / 1000} s of rest: web process RSS ${web.map((p) => (p?.rss / 1024).toFixed(1)).join(', ')} MiB`);
        }
        const next = Date.now() + CHAT_EVERY_MS;
        if (CHAT_MODE === 'service') {
          try {
            await client.tool('pet_chat', { token: bound.token, pet_id: bound.pet.id, session_id: 'long-run', message: `long run ${i}` });
            counts.chats++;
          } catch (err) {
            counts.chatFailures++;
            counts.chatErrors.push(err.message);
          }
          await pause(next - Date.now());
          continue;
        }
        if (CHAT_MODE === 'keys') {
          await typeText(`long run ${i}`);
          await pressKey('Return');
          counts.chats++;
          await pause(next - Date.now());
          continue;
        }
        try {
          const answer = await panel.eval(async (text, failed, probe, blind) => {
            const area = document.querySelector('.chat textarea');
            if (!area) return `no chat on the panel (screen "${document.querySelector('[data-screen]')?.dataset.screen}")`;
            // The reply is the row after this message's own (the view keeps only its latest rows).
            const rows = () => document.querySelectorAll('.chat .row');
            const replyTo = () => {
              const own = [...rows()].reverse().find((r) => r.matches('.user') && r.textContent.trim() === text);
              const next = own?.nextElementSibling;
              return next?.matches('.pet, .failed') ? next : null;
            };
            if (probe) {
              for (let k = 0; k < 10; k++) {
                void rows().length;
                await new Promise((r) => setTimeout(r, 100));
              }
              return 'ok';
            }
            area.value = text;
            area.dispatchEvent(new Event('input', { bubbles: true }));
            area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
            const end = Date.now() + 8000;
            if (blind) {
              // The input is disabled while a message is on its way.
              await new Promise((r) => setTimeout(r, 100));
              while (area.disabled && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
              return area.disabled ? 'no reply within 8 s' : 'ok';
            }
            while (Date.now() < end) {
              const row = replyTo();
              if (row?.matches('.failed') && !area.disabled) return `failed: ${row.textContent.trim()}`;
              const reply = row?.querySelector('.bubble')?.textContent.trim() ?? '';
              if (reply && reply !== '▋' && !area.disabled) return reply === failed ? 'failed' : 'ok';
              await new Promise((r) => setTimeout(r, 100));
            }
            return 'no reply within 8 s';
          }, `long run ${i}`, CHAT_FAILED_TEXT, CHAT_MODE === 'probe', CHAT_MODE === 'blind');
          if (answer === 'ok') counts.chats++;
          else {
            counts.chatFailures++;
            counts.chatErrors.push(answer);
          }
        } catch (err) {
          counts.chatFailures++;
          counts.chatErrors.push(err.message);
        }
        await pause(next - Date.now());
      }
    })();

    const samples = [];
    const start = Date.now();
    const end = start + minutes * 60000;
    // The pet page's counts so far (frames, looks, canvases); a page that lost its counter (a
    // reload) gets a new one.
    let reloads = 0;
    const pageCounts = async () => {
      const c = await pet.eval(() => window.__longRunFrames ?? null);
      if (c !== null) return c;
      reloads++;
      await pet.eval(installFrameCounter);
      return { frames: 0, looks: 0, canvases: 0 };
    };
    let gcSeen = 0;
    let lastFrames = (await pageCounts()).frames;
    let lastAt = Date.now();
    for (let k = 1; ; k++) {
      const due = start + k * sampleSeconds * 1000;
      if (due > end + 1000) break;
      await sleep(Math.max(0, due - Date.now()));
      const { frames, looks, canvases } = await pageCounts();
      const now = Date.now();
      const fps = frames >= lastFrames ? ((frames - lastFrames) * 1000) / (now - lastAt) : NaN;
      lastFrames = frames;
      lastAt = now;
      const procs = app.processes().map((p) => processFigures(p.pid, p.comm)).filter(Boolean);
      const sum = (key) => procs.reduce((s, p) => s + p[key], 0);
      const sample = {
        t: (now - start) / 1000, fps, procs, rss: sum('rss'), pss: sum('pss'), fds: sum('fds'), threads: sum('threads'), looks, canvases,
      };
      if (process.env.LONG_RUN_DETAIL === '1') {
        for (const p of procs.filter((q) => q.comm.startsWith('WebKitWebProc'))) p.mappings = mappingsOf(p.pid);
        sample.nodes = {
          panel: await panel.eval(() => document.getElementsByTagName('*').length).catch(() => NaN),
          pet: await pet.eval(() => document.getElementsByTagName('*').length).catch(() => NaN),
        };
        // With JSC_logGC=1 in the environment the engine reports each collection on stderr: the
        // script heap of the web process (both pages) after the latest collection.
        const text = app.stderr;
        const after = [...text.slice(gcSeen).matchAll(/=> (\d+)kb/g)].map((m) => Number(m[1]) / 1024);
        gcSeen = text.length;
        if (after.length) sample.gc = `script heap ${after.at(-1).toFixed(1)} MiB after ${after.length} GCs`;
      }
      samples.push(sample);
      log(`${(sample.t / 60).toFixed(1).padStart(5)} min  PSS ${(sample.pss / 1024).toFixed(1)} MiB  RSS ${(sample.rss / 1024).toFixed(1)} MiB  ` +
        `fds ${sample.fds}  threads ${sample.threads}  pet ${fps.toFixed(1)} fps  ` +
        `(${procs.map((p) => `${p.comm} ${(p.pss / 1024).toFixed(1)}/${(p.rss / 1024).toFixed(1)} MiB ${p.fds} fd ${p.threads} thr`).join('; ')})  ` +
        `pokes ${counts.pokes} chats ${counts.chats} failed ${counts.pokeFailures + counts.chatFailures}  ` +
        `looks ${sample.looks} canvases ${sample.canvases}` +
        (reloads ? `  (frame counter set again ${reloads} times)` : '') +
        (sample.nodes ? `  nodes panel ${sample.nodes.panel} pet ${sample.nodes.pet}  web process ` +
          Object.entries(sample.procs.find((p) => p.mappings)?.mappings ?? {}).sort((x, y) => y[1] - x[1]).slice(0, 8)
            .map(([k, v]) => `${k} ${(v / 1024).toFixed(1)}`).join(', ') : '') +
        (sample.gc ? `  ${sample.gc}` : ''));
    }
    stop.now = true;
    await Promise.all([poker, chatter]);
    await client.close();
    return { samples, summary: summarise(samples, warmUpSeconds), reloads, ...counts };
  } finally {
    stop.now = true;
    if (app) await app.close();
    await service.close();
  }
}

/** Growth per hour after the warm-up, per process name and in total, and the frame rate trend. */
export function summarise(samples, warmUpSeconds) {
  const after = samples.filter((s) => s.t >= warmUpSeconds);
  const used = after.length >= 2 ? after : samples;
  const hours = used.map((s) => s.t / 3600);
  const perHour = (values) => slope(hours, values) / 1024; // MiB per hour
  const byName = {};
  for (const s of used) {
    for (const p of s.procs) {
      byName[p.comm] ??= { pss: [], rss: [], t: [] };
      byName[p.comm].pss.push(p.pss);
      byName[p.comm].rss.push(p.rss);
      byName[p.comm].t.push(s.t / 3600);
    }
  }
  const processes = Object.fromEntries(
    Object.entries(byName).map(([name, v]) => [name, { pssPerHour: slope(v.t, v.pss) / 1024, rssPerHour: slope(v.t, v.rss) / 1024 }]),
  );
  const third = Math.max(1, Math.floor(used.length / 3));
  const mean = (xs) => {
    const known = xs.filter((x) => Number.isFinite(x));
    return known.reduce((a, b) => a + b, 0) / known.length;
  };
  return {
    samplesUsed: used.length,
    pssPerHour: perHour(used.map((s) => s.pss)),
    rssPerHour: perHour(used.map((s) => s.rss)),
    processes,
    fpsFirstThird: mean(used.slice(0, third).map((s) => s.fps)),
    fpsLastThird: mean(used.slice(-third).map((s) => s.fps)),
    fds: { first: samples[0]?.fds, last: samples.at(-1)?.fds, max: Math.max(...samples.map((s) => s.fds)) },
    threads: { first: samples[0]?.threads, last: samples.at(-1)?.threads, max: Math.max(...samples.map((s) => s.threads)) },
  };
}

export function printSummary(result, log = console.log) {
  const s = result.summary;
  log('');
  log(`pokes ${result.pokes} (failed ${result.pokeFailures}), chats ${result.chats} (failed ${result.chatFailures}${result.chatErrors.length ? `: ${[...new Set(result.chatErrors)].join('; ')}` : ''})`);
  log(`growth per hour over ${s.samplesUsed} samples after the warm-up: PSS ${s.pssPerHour.toFixed(2)} MiB/h, RSS ${s.rssPerHour.toFixed(2)} MiB/h`);
  for (const [name, p] of Object.entries(s.processes)) log(`  ${name.padEnd(16)} PSS ${p.pssPerHour.toFixed(2)} MiB/h  RSS ${p.rssPerHour.toFixed(2)} MiB/h`);
  log(`pet frame rate: first third ${s.fpsFirstThird.toFixed(2)} fps, last third ${s.fpsLastThird.toFixed(2)} fps`);
  log(`file descriptors: first ${s.fds.first}, last ${s.fds.last}, max ${s.fds.max}; threads: first ${s.threads.first}, last ${s.threads.last}, max ${s.threads.max}`);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const minutes = Number(process.argv[2] ?? 60);
  const sampleSeconds = Number(process.env.SAMPLE_SECONDS ?? 60);
  const warmUpSeconds = Number(process.env.WARM_UP_SECONDS ?? 120);
  console.log(`long run: ${minutes} min, a poke every ${POKE_EVERY_MS / 1000} s, a chat every ${CHAT_EVERY_MS / 1000} s, ` +
    `samples every ${sampleSeconds} s (PSS/RSS MiB per process, fds, threads, pet frames per second)`);
  const result = await longRun({ minutes, sampleSeconds, warmUpSeconds });
  printSummary(result);
}
