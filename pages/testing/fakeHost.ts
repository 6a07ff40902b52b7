// A fake host for page tests: stands in for the pages/host-api module. Its HTTP facility forwards to
// real servers through node's own HTTP client; its stores and credential store live in memory.
// Use it with:  vi.mock('<path to>/host-api', async () => (await import('<path to>/testing/fakeHost')).hostApiModule)
import http from 'node:http';
import type { HttpRequest, HttpResponse } from '../host-api/http';
import type { DragOutcome, MonitorInfo, PageWindow, PhysicalPosition, PhysicalSize } from '../host-api/window';
import { credentialProblem } from '../host-api/credentialErrors';
import { HostError, hasCode } from '../host-api/errors';
import { WINDOWS, type ErrorCode } from '../generated/contract';
import { commandsOver } from '../generated/contract';

export interface SentRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
}

function bodyBuffer(body: HttpRequest['body']): Buffer | null {
  if (body == null) return null;
  return typeof body === 'string'
    ? Buffer.from(body, 'utf8')
    : Buffer.from(body.buffer, body.byteOffset, body.byteLength);
}

function headerPairs(raw: string[]): [string, string][] {
  const out: [string, string][] = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i].toLowerCase(), raw[i + 1]]);
  return out;
}

/** One HTTP exchange through node's HTTP client, the whole answer read; cancelled by the signal. */
export function nodeHttpSend(req: HttpRequest, signal?: AbortSignal, agent?: http.Agent): Promise<HttpResponse> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new HostError('cancelled', 'request cancelled'));
    const url = new URL(req.url);
    if (url.protocol !== 'http:') return reject(new Error(`fake host speaks only http: ${url.protocol}`));
    const body = bodyBuffer(req.body);
    const headers: Record<string, string | number> = { ...(req.headers ?? {}) };
    if (body) headers['content-length'] = body.length;
    const outgoing = http.request(url, { method: req.method, headers, agent }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        signal?.removeEventListener('abort', onAbort);
        resolve({
          status: res.statusCode ?? 0,
          statusText: res.statusMessage ?? '',
          url: req.url,
          headers: headerPairs(res.rawHeaders),
          body: new Uint8Array(Buffer.concat(chunks)),
        });
      });
    });
    const onAbort = () => {
      outgoing.destroy();
      reject(new HostError('cancelled', 'request cancelled'));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    outgoing.on('error', (err: NodeJS.ErrnoException) => {
      signal?.removeEventListener('abort', onAbort);
      // A kept-alive connection the server closed meanwhile: send again on a new one, as
      // HTTP clients do (node's own advice for reused sockets).
      if (outgoing.reusedSocket && err.code === 'ECONNRESET' && !signal?.aborted) {
        nodeHttpSend(req, signal, agent).then(resolve, reject);
        return;
      }
      reject(new HostError('unavailable', `network error: ${err.message}`));
    });
    outgoing.end(body ?? undefined);
  });
}

type WindowOp =
  | 'outerPosition'
  | 'outerSize'
  | 'scaleFactor'
  | 'isVisible'
  | 'currentMonitor'
  | 'availableMonitors'
  | 'show'
  | 'hide'
  | 'setFocus'
  | 'setPosition'
  | 'startDragging';

/** A command's answer: a value, a function of the arguments, or an Error to reject with. */
export type CommandAnswer = unknown | ((args: Record<string, unknown>) => unknown | Promise<unknown>);

/** An error as the host's credential store gives it. */
export function credentialStoreError(
  op: 'set' | 'get' | 'delete',
  code = 'unavailable',
  text = 'no credential store is available',
): Error {
  return new HostError(
    code as ErrorCode,
    `credentials.${op}: [${code}] ${text} (The name org.freedesktop.secrets was not provided by any .service files)`,
  );
}

export function monitor(
  width: number,
  height: number,
  x = 0,
  y = 0,
  scaleFactor = 1,
  name: string | null = 'screen',
): MonitorInfo {
  return { name, position: { x, y }, size: { width, height }, scaleFactor };
}

/** The page's own window as the host would report it; positions and sizes in physical pixels. */
export class FakeWindow {
  position: PhysicalPosition = { x: 0, y: 0 };
  size: PhysicalSize = { width: WINDOWS.pet.width, height: WINDOWS.pet.height };
  scaleFactor = 1;
  visible = true;
  focused = false;
  monitors: MonitorInfo[] = [monitor(1280, 800)];
  /** Index into `monitors` of the one holding the window; null when the host knows none. */
  current: number | null = 0;
  /**
   * What a user's press does to the window (the default leaves it where it is) and the host's
   * verdict on it; nothing for a host that gives none.
   */
  drag: (w: FakeWindow) => DragOutcome | null | void | Promise<DragOutcome | null | void> = () => {};
  /** Failures to raise, by operation. */
  failure: Partial<Record<WindowOp, Error>> = {};
  /** Every operation called, in order, with its arguments. */
  calls: { op: WindowOp; args: unknown[] }[] = [];

  constructor(public label = 'pet') {}

  private async run<T>(op: WindowOp, args: unknown[], fn: () => T | Promise<T>): Promise<T> {
    this.calls.push({ op, args });
    const err = this.failure[op];
    if (err) throw err;
    return fn();
  }

  /** The PageWindow interface over this fake. */
  api(): PageWindow {
    return {
      label: this.label,
      outerPosition: () => this.run('outerPosition', [], () => ({ ...this.position })),
      outerSize: () => this.run('outerSize', [], () => ({ ...this.size })),
      scaleFactor: () => this.run('scaleFactor', [], () => this.scaleFactor),
      isVisible: () => this.run('isVisible', [], () => this.visible),
      currentMonitor: () =>
        this.run('currentMonitor', [], () =>
          this.current == null ? null : structuredClone(this.monitors[this.current] ?? null),
        ),
      availableMonitors: () => this.run('availableMonitors', [], () => structuredClone(this.monitors)),
      show: () => this.run('show', [], () => void (this.visible = true)),
      hide: () => this.run('hide', [], () => void ((this.visible = false), (this.focused = false))),
      setFocus: () => this.run('setFocus', [], () => void (this.focused = true)),
      setPosition: (x: number, y: number, logical = false) =>
        this.run('setPosition', [x, y, logical], () => {
          const k = logical ? this.scaleFactor : 1;
          this.position = { x: Math.round(x * k), y: Math.round(y * k) };
        }),
      startDragging: () => this.run('startDragging', [], async () => (await this.drag(this)) ?? null),
    };
  }
}

/** The host's side of everything the pages may reach. */
export class FakeHost {
  /** The page's own window (its label is the page's window label). */
  window = new FakeWindow('pet');
  /** Answers of host commands by name; a command without one answers null. */
  commandAnswers = new Map<string, CommandAnswer>();
  /** Event listeners registered by pages, by event name. */
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  /** URLs handed to the URL opener, and a failure to raise instead. */
  opened: string[] = [];
  openFailure: Error | null = null;
  /** Every request that reached the HTTP facility. */
  sent: SentRequest[] = [];
  /** Runs before each request; throw to refuse it the way the host would. */
  before: ((req: HttpRequest) => void) | null = null;
  /**
   * Where a request really goes, by its URL: lets a fixture on a free port stand in for a fixed
   * address (such as the local pet service's port). Requests are recorded with their own URL.
   */
  reroute: ((url: string) => string) | null = null;
  /** Credential store. */
  secrets = new Map<string, string>();
  /** How often a page read a secret (each read is a round trip to the keyring). */
  secretReads = 0;
  /** Credential-store failures to raise, by operation (see `credentialStoreError`). */
  secretFailure: Partial<Record<'get' | 'set' | 'delete', Error>> = {};
  /** Key-value store files as saved, and the stores the host has open. */
  storeFiles = new Map<string, Record<string, unknown>>();
  openStores = new Map<string, Record<string, unknown>>();
  /** Host events emitted by pages. */
  emitted: { event: string; payload: unknown }[] = [];
  commands: { name: string; args: Record<string, unknown> }[] = [];
  /** The service endpoint the host was built with ("" outside the host). */
  serviceUrl = '';
  /** Requests cancelled by their abort signal while in flight. */
  cancelled = 0;
  agent = new http.Agent({ keepAlive: true });

  reset(): void {
    this.cancelled = 0;
    this.serviceUrl = '';
    this.sent = [];
    this.before = null;
    this.reroute = null;
    this.secrets.clear();
    this.secretReads = 0;
    this.secretFailure = {};
    this.storeFiles.clear();
    this.openStores.clear();
    this.emitted = [];
    this.commands = [];
    this.window = new FakeWindow('pet');
    this.commandAnswers.clear();
    this.listeners.clear();
    this.opened = [];
    this.openFailure = null;
    this.agent.destroy();
    this.agent = new http.Agent({ keepAlive: true });
  }

  /** Like an application restart: open stores are forgotten, saved files stay. */
  restart(): void {
    this.openStores.clear();
  }

  async httpSend(req: HttpRequest, options: { signal?: AbortSignal } = {}): Promise<HttpResponse> {
    this.before?.(req);
    const body = bodyBuffer(req.body);
    this.sent.push({
      method: req.method,
      url: req.url,
      headers: { ...(req.headers ?? {}) },
      body: body ? body.toString('utf8') : null,
    });
    const signal = options.signal;
    const count = () => this.cancelled++;
    signal?.addEventListener('abort', count, { once: true });
    try {
      const target = this.reroute?.(req.url) ?? req.url;
      const answer = await nodeHttpSend(target === req.url ? req : { ...req, url: target }, signal, this.agent);
      return { ...answer, url: req.url };
    } finally {
      signal?.removeEventListener('abort', count);
    }
  }

  /** Delivers a host event to every page listener of it, as the host would. */
  deliver(event: string, payload: unknown = null): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn(payload);
  }

  async command(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.commands.push({ name, args });
    const answer = this.commandAnswers.get(name);
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? await answer(args) : (answer ?? null);
  }

  openStore(name: string): Record<string, unknown> {
    let data = this.openStores.get(name);
    if (!data) {
      data = structuredClone(this.storeFiles.get(name) ?? {});
      this.openStores.set(name, data);
    }
    return data;
  }
}

export const host = new FakeHost();

class FakeStore {
  private constructor(readonly name: string) {}
  static async load(name: string): Promise<FakeStore> {
    host.openStore(name);
    return new FakeStore(name);
  }
  private get data() {
    return host.openStore(this.name);
  }
  async get<T = unknown>(key: string): Promise<T | undefined> {
    return structuredClone(this.data[key]) as T | undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    this.data[key] = structuredClone(value);
  }
  async save(): Promise<void> {
    host.storeFiles.set(this.name, structuredClone(this.data));
  }
}

/** The replacement of the pages/host-api module. */
export const hostApiModule = {
  credentialProblem,
  HostError,
  hasCode,
  httpSend: (req: HttpRequest, options?: { signal?: AbortSignal }) => host.httpSend(req, options),
  Store: FakeStore,
  async getSecret(name: string): Promise<string | null> {
    host.secretReads++;
    if (host.secretFailure.get) throw host.secretFailure.get;
    return host.secrets.get(name) ?? null;
  },
  async setSecret(name: string, secret: string): Promise<void> {
    if (host.secretFailure.set) throw host.secretFailure.set;
    host.secrets.set(name, secret);
  },
  async deleteSecret(name: string): Promise<void> {
    if (host.secretFailure.delete) throw host.secretFailure.delete;
    host.secrets.delete(name);
  },
  ...commandsOver((name, args) => host.command(name, args)),
  /** Recorded, then delivered to every listener: the host sends events to every window. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    host.emitted.push({ event, payload });
    host.deliver(event, payload);
  },
  async listen(event: string, fn: (payload: any) => void): Promise<() => void> {
    let set = host.listeners.get(event);
    if (!set) host.listeners.set(event, (set = new Set()));
    const wrapped = (p: unknown) => fn(p);
    set.add(wrapped);
    return () => void host.listeners.get(event)?.delete(wrapped);
  },
  windowLabel: () => host.window.label,
  currentWindow: () => host.window.api(),
  serviceUrl: () => host.serviceUrl,
  async openUrl(url: string): Promise<void> {
    if (host.openFailure) throw host.openFailure;
    host.opened.push(url);
  },
};
