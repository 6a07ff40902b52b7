// A minimal W3C WebDriver client for WebKitWebDriver.
import { spawn } from 'node:child_process';
import { freePort, waitFor } from './proc.mjs';

export class WebDriver {
  constructor(port, proc) {
    this.port = port;
    this.proc = proc;
    this.base = `http://127.0.0.1:${port}`;
  }

  /** Starts WebKitWebDriver with the given environment (the browser it launches inherits it). */
  static async start(env) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    proc.stderr.on('data', () => {});
    const driver = new WebDriver(port, proc);
    await waitFor(async () => (await fetch(`${driver.base}/status`)).ok, { what: 'WebKitWebDriver', timeout: 10000 });
    return driver;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok || (json.value && json.value.error)) {
      const v = json.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error ?? res.status} ${v.message ?? ''}`.trim());
    }
    return json.value;
  }

  /** Launches `binary` with `args` and connects to it; resolves with the session id. */
  async newSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return this.session;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }
  handles() {
    return this.request('GET', this.s('/window/handles'));
  }
  switchTo(handle) {
    return this.request('POST', this.s('/window'), { handle });
  }
  /** Into the frame at `index` of the current browsing context; `null` goes back to the top. */
  switchToFrame(index) {
    return this.request('POST', this.s('/frame'), { id: index });
  }
  execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }
  executeAsync(script, args = []) {
    return this.request('POST', this.s('/execute/async'), { script, args });
  }
  setTimeouts(t) {
    return this.request('POST', this.s('/timeouts'), t);
  }

  async quit() {
    if (this.session) await this.request('DELETE', this.s('')).catch(() => {});
    this.session = undefined;
    this.proc.kill();
  }
}
