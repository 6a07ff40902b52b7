// Starts the built application under test and drives it: its pages through WebKitWebDriver
// (the host's --automation flag), its windows through the real X server.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WebDriver } from './webdriver.mjs';
import { processTree, run, sleep, waitFor } from './proc.mjs';
import * as x11 from './x11.mjs';

export const BIN = process.env.TIDEWISP_BIN ?? 'build/tidewisp-pet';
export const ARTIFACTS = process.env.E2E_ARTIFACTS ?? 'artifacts/e2e';
export const IDENTIFIER = 'com.tidewisp.pet';

/** A new, empty XDG data home for one run (or a series of runs) of the application. */
export function freshDataHome(name = 'data') {
  const root = process.env.E2E_ROOT ?? '/tmp';
  mkdirSync(root, { recursive: true });
  return mkdtempSync(join(root, `${name}-`));
}

/**
 * Launches the application. Options: dataHome (XDG_DATA_HOME; fresh when absent), scale
 * (GDK_SCALE), env (extra variables), args (extra command-line arguments), serviceUrl (the pet
 * service the pages talk to instead of the built-in one; honoured only under automation),
 * bin (the executable; BIN when absent), wrapper (a command line that the executable runs
 * under, e.g. ['bwrap', ...]).
 */
export async function launchApp({ dataHome = freshDataHome(), scale = 1, env = {}, args = [], serviceUrl, bin = BIN, wrapper = [] } = {}) {
  if (serviceUrl) args = [`--service-url=${serviceUrl}`, ...args];
  const fullEnv = { ...process.env, XDG_DATA_HOME: dataHome, GDK_SCALE: String(scale), ...env };
  const driver = await WebDriver.start(fullEnv);
  const stderr = [];
  driver.proc.stderr.on('data', (d) => stderr.push(d.toString()));
  try {
    const [file, ...lead] = [...wrapper, bin];
    await driver.newSession(file, [...lead, '--automation', ...args]);
  } catch (err) {
    driver.proc.kill();
    throw new Error(`${err.message}\n${stderr.join('')}`);
  }
  await driver.setTimeouts({ script: 30000 });
  const pid = await waitFor(() => processTree(driver.proc.pid).find((p) => p.comm === 'tidewisp-pet')?.pid, {
    what: 'the application process',
  });
  return new App(driver, pid, dataHome, stderr);
}

/**
 * Starts the executable directly, without automation (as a user would). Resolves with
 * {proc, pid, stderr(), close()}; use the lib/x11.mjs helpers on `pid`.
 */
export async function startPlain({ dataHome = freshDataHome(), scale = 1, env = {}, args = [], bin = BIN } = {}) {
  const proc = spawn(bin, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, GDK_SCALE: String(scale), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const chunks = [];
  proc.stderr.on('data', (d) => chunks.push(d.toString()));
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    proc,
    pid: proc.pid,
    dataHome,
    exited,
    stderr: () => chunks.join(''),
    /** Terminates it; resolves with {code, signal} of its exit. */
    async close() {
      await terminate(proc.pid);
      return exited;
    },
  };
}

export class App {
  constructor(driver, pid, dataHome, stderr) {
    this.driver = driver;
    this.pid = pid;
    this.dataHome = dataHome;
    this.dataDir = join(dataHome, IDENTIFIER);
    this.stderrChunks = stderr;
    this.labels = new Map(); // window handle -> label
    this.current = null;
  }

  /** What the application (and the driver) wrote to standard error so far. */
  get stderr() {
    return this.stderrChunks.join('');
  }

  /**
   * Runs `fn` alone: the driver runs scripts in the window it was last switched to, so one look
   * at a page (a watcher polling the pet, say) must not switch windows under another's script.
   */
  async exclusive(fn) {
    const turn = this.driverQueue ?? Promise.resolve();
    let release;
    this.driverQueue = new Promise((r) => (release = r));
    await turn;
    try {
      return await fn();
    } finally {
      release();
    }
  }

  /** Map of label -> WebDriver window handle of every page whose label is known. */
  async handles() {
    await this.exclusive(async () => {
      for (const h of await this.driver.handles()) {
        if (this.labels.has(h)) continue;
        await this.driver.switchTo(h);
        this.current = h;
        const label = await this.driver.execute('return (window.__TIDEWISP__ || {}).label || null');
        if (label) this.labels.set(h, label);
      }
    });
    const out = new Map();
    for (const [h, l] of this.labels) out.set(l, h);
    return out;
  }

  /**
   * The page of the window labelled `label`, once it exists and has loaded. The pet view has
   * then also finished its start-up (first state read, window placed), so the window no longer
   * moves by itself.
   */
  async page(label, { timeout = 20000 } = {}) {
    const handle = await waitFor(async () => (await this.handles()).get(label), { timeout, what: `page "${label}"` });
    const page = new Page(this, label, handle);
    await waitFor(() => page.eval(() => document.readyState === 'complete'), { timeout, what: `page "${label}" to load` });
    await waitFor(() => page.eval(() => document.querySelector('[data-view="pet"]')?.dataset.started !== 'false'),
      { timeout, what: `page "${label}" to start` });
    return page;
  }

  /** The X window of the application window labelled `label`. */
  xwindow(label, options) {
    return x11.findWindow(this.pid, label, options);
  }

  /** Client-area geometry of the window labelled `label`, physical pixels. */
  async geometry(label) {
    return x11.geometry(await this.xwindow(label));
  }

  /** The application's process and every process it started (web, network). */
  processes() {
    return processTree(this.pid);
  }

  /**
   * Quits: ends the WebDriver session and asks the process to terminate (SIGTERM, which the
   * host handles like its quit item); anything still alive after 10 s is killed.
   */
  async close() {
    await this.driver.quit();
    await terminate(this.pid);
  }
}

/** SIGTERM to `pid`, then waits for it and its children; SIGKILL for whatever is left. */
export async function terminate(pid, timeout = 10000) {
  const tree = processTree(pid);
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
  const gone = () => tree.every((p) => !processTree(p.pid).some((q) => q.pid === p.pid));
  await waitFor(gone, { what: 'the application to exit', timeout, interval: 50 }).catch(() => {
    for (const p of tree) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
  });
}

function script(fn) {
  return typeof fn === 'function' ? `(${fn})` : `(function(){${fn}})`;
}

export class Page {
  constructor(app, label, handle) {
    this.app = app;
    this.label = label;
    this.handle = handle;
  }

  async focus() {
    if (this.app.current !== this.handle) {
      await this.app.driver.switchTo(this.handle);
      this.app.current = this.handle;
    }
  }

  /** Runs `fn(...args)` in the page (a function or a function body); awaits a returned promise. */
  async eval(fn, ...args) {
    return this.app.exclusive(() => this.evalNow(fn, ...args));
  }

  async evalNow(fn, ...args) {
    await this.focus();
    return this.run(fn, args);
  }

  // Runs `fn` in the driver's current browsing context.
  async run(fn, args) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => ${script(fn)}(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String((e && e.message) || e) }));`;
    const r = await this.app.driver.executeAsync(body, args);
    if (r && 'err' in r) throw new Error(r.err);
    return r?.ok;
  }

  /**
   * Runs `fn(...args)` inside the page's frame number `index` (its own document and globals, as
   * a script of that frame would), then returns to the page itself.
   */
  async evalInFrame(index, fn, ...args) {
    return this.app.exclusive(async () => {
      await this.focus();
      await this.app.driver.switchToFrame(index);
      try {
        return await this.run(fn, args);
      } finally {
        await this.app.driver.switchToFrame(null);
      }
    });
  }

  /**
   * Posts one envelope to the host as the page's own bridge does. Resolves with
   * {ok: true, value} or {ok: false, error} (the host's refusal text).
   */
  call(kind, name, args = {}) {
    return this.eval(
      (k, n, a) =>
        window.webkit.messageHandlers.tidewisp
          .postMessage({ kind: k, name: n, args: a })
          .then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String((e && e.message) || e) })),
      kind,
      name,
      args,
    );
  }
}
