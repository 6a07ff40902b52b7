import { randomUUID } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { networkInterfaces } from 'node:os';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { ErrorCode, isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { systemClock, type Clock } from './clock.js';
import { allowedHosts, BodyTooLarge, checkRequestOrigin, hostForUrl, isWildcard, readBody } from './guard.js';
import { OfflineResponder } from './llm/offline.js';
import type { Responder } from './llm/types.js';
import { createMcpServer, type Mode, type SessionState } from './mcp.js';
import { createSite } from './site.js';
import { Pets } from './pets.js';
import { SessionRegistry, type Session } from './sessions.js';
import { SignIns } from './signin.js';
import { Store } from './store.js';
import { LOCAL_PORT } from './generated/contract.js';

export const DEFAULT_BODY_LIMIT = 1024 * 1024;
/** The port of `serve` (the demo and the tests) and of `start` (adopter mode, what the panel composes). */
export const DEFAULT_SERVE_PORT = 18790;
export const DEFAULT_ADOPTER_PORT = LOCAL_PORT;
/**
 * The JSON-RPC codes the SDK's own HTTP transport answers with for requests outside a session
 * (server-defined codes; the SDK's ErrorCode names these numbers for other, client-side uses).
 */
const BAD_REQUEST = -32000;
const SESSION_NOT_FOUND = -32001;

export interface ServiceOptions {
  host?: string;
  port?: number;
  /** Directory of the database; null keeps everything in memory (tests). */
  dataDir: string | null;
  mode?: Mode;
  clock?: Clock;
  responder?: Responder;
  autoApproveSeconds?: number;
  bodyLimit?: number;
  log?: (line: string) => void;
  /** For tests of clients: tools that answer every call with a refusal (isError). */
  refuseTools?: ReadonlySet<string>;
  /** Adopter mode: the token it serves, with which it answers `local_proof`. */
  localToken?: string;
}

export interface RunningService {
  /** http://HOST:PORT/mcp */
  url: string;
  host: string;
  port: number;
  pets: Pets;
  signIns: SignIns;
  store: Store;
  sessionCount(): number;
  close(): Promise<void>;
}

function jsonRpcError(
  res: ServerResponse,
  status: number,
  code: number,
  message: string,
  headers: Record<string, string> = {},
) {
  if (res.headersSent) {
    res.end();
    return;
  }
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(JSON.stringify({ jsonrpc: '2.0', error: { code, message }, id: null }));
}

/** The public address used in QR codes and links: the bound host, or a real one for a wildcard. */
function publicHost(host: string): string {
  if (!isWildcard(host)) return hostForUrl(host);
  for (const list of Object.values(networkInterfaces())) {
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  }
  return '127.0.0.1';
}

export async function startService(opts: ServiceOptions): Promise<RunningService> {
  const host = opts.host ?? '127.0.0.1';
  const clock = opts.clock ?? systemClock;
  const mode = opts.mode ?? 'serve';
  const bodyLimit = opts.bodyLimit ?? DEFAULT_BODY_LIMIT;
  const log = opts.log ?? ((line: string) => process.stderr.write(line + '\n'));
  const store = new Store(opts.dataDir);
  const pets = new Pets(store, clock, opts.responder ?? new OfflineResponder());
  const autoMs = opts.autoApproveSeconds === undefined ? undefined : opts.autoApproveSeconds * 1000;
  const signIns = new SignIns(store, clock, autoMs);
  const sessions = new SessionRegistry(pets, clock);
  let hosts = new Set<string>();
  let base = '';
  let authority = '';

  const deps = {
    pets,
    signIns,
    mode,
    approveUrl: (id: string) => `${base}/approve/${encodeURIComponent(id)}`,
    browserUrl: (id: string) => `${base}/google/${encodeURIComponent(id)}`,
    refuseTools: opts.refuseTools,
    localProof: opts.localToken === undefined ? undefined : { token: opts.localToken, authority: () => authority },
  };

  const site = createSite({ signIns, pets, store, mode });

  async function newSession(req: IncomingMessage, res: ServerResponse, body: unknown) {
    sessions.makeRoom();
    const state: SessionState = { id: undefined, pet: undefined, resourceSubscribed: false };
    const server = createMcpServer(deps, state);
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => {
        state.id = id;
        sessions.add(id, session);
      },
    });
    let closed = false;
    // The transport calls back only after a request arrived, once `session` is set.
    const session: Session = {
      state,
      transport,
      server,
      lastSeen: sessions.now(),
      close() {
        if (closed) return;
        closed = true;
        if (state.id) sessions.remove(state.id);
        server.close().catch(() => undefined);
      },
    };
    transport.onclose = () => session.close();
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
    if (!state.id) session.close(); // the initialize request was refused
  }

  async function handleMcp(req: IncomingMessage, res: ServerResponse) {
    const sessionHeader = req.headers['mcp-session-id'];
    const sessionId = Array.isArray(sessionHeader) ? sessionHeader[0] : sessionHeader;
    if (req.method === 'POST') {
      let body: unknown;
      try {
        const raw = await readBody(req, bodyLimit);
        body = JSON.parse(raw.toString('utf8'));
      } catch (e) {
        if (e instanceof BodyTooLarge) return tooLarge(req, res, e.message);
        if (e instanceof SyntaxError)
          return jsonRpcError(res, 400, ErrorCode.ParseError, 'Parse error: the body is not valid JSON');
        throw e;
      }
      if (!sessionId) {
        if (isInitializeRequest(body)) return newSession(req, res, body);
        return jsonRpcError(res, 400, BAD_REQUEST, 'Bad Request: No valid session ID provided');
      }
      const session = sessions.touch(sessionId);
      if (!session) return jsonRpcError(res, 404, SESSION_NOT_FOUND, 'Session not found');
      return session.transport.handleRequest(req, res, body);
    }
    if (req.method === 'GET' || req.method === 'DELETE') {
      if (!sessionId) return jsonRpcError(res, 400, BAD_REQUEST, 'Bad Request: No valid session ID provided');
      const session = sessions.touch(sessionId);
      if (!session) return jsonRpcError(res, 404, SESSION_NOT_FOUND, 'Session not found');
      return session.transport.handleRequest(req, res);
    }
    return jsonRpcError(res, 405, BAD_REQUEST, 'Method not allowed', { allow: 'GET, POST, DELETE' });
  }

  /** Answers 413 at once, then reads and drops what the client still sends, up to a bound. */
  function tooLarge(req: IncomingMessage, res: ServerResponse, message: string) {
    jsonRpcError(res, 413, ErrorCode.InvalidRequest, message, { connection: 'close' });
    let drained = 0;
    req.on('data', (chunk: Buffer) => {
      drained += chunk.length;
      if (drained > 64 * 1024 * 1024) req.destroy();
    });
    req.resume();
  }

  async function route(req: IncomingMessage, res: ServerResponse) {
    const verdict = checkRequestOrigin(req, hosts);
    let path: string;
    try {
      path = new URL(req.url ?? '/', 'http://service.invalid').pathname;
    } catch {
      path = '/';
    }
    if (!verdict.ok) {
      if (path === '/mcp') return jsonRpcError(res, 403, BAD_REQUEST, verdict.message);
      res.writeHead(403, { 'content-type': 'text/plain; charset=utf-8' });
      return res.end('Forbidden: this address or origin is not allowed\n');
    }
    if (path === '/mcp') return handleMcp(req, res);
    return site(path, req, res);
  }

  const http: Server = createServer((req, res) => {
    route(req, res).catch((e: unknown) => {
      log(`request failed: ${e instanceof Error ? e.message : String(e)}`);
      if (!res.headersSent) jsonRpcError(res, 500, ErrorCode.InternalError, 'Internal error');
      else res.end();
    });
  });
  http.headersTimeout = 30_000;
  http.requestTimeout = 120_000;

  try {
    await new Promise<void>((resolve, reject) => {
      http.once('error', reject);
      http.listen(opts.port ?? DEFAULT_SERVE_PORT, host, () => {
        http.off('error', reject);
        resolve();
      });
    });
  } catch (e) {
    sessions.close();
    store.close();
    throw e;
  }
  const port = (http.address() as AddressInfo).port;
  hosts = allowedHosts(host, port);
  authority = `${hostForUrl(host)}:${port}`;
  base = `http://${publicHost(host)}:${port}`;
  const url = `http://${hostForUrl(host)}:${port}/mcp`;

  return {
    url,
    host,
    port,
    pets,
    signIns,
    store,
    sessionCount: () => sessions.size,
    async close() {
      sessions.close();
      await new Promise<void>((resolve) => {
        http.close(() => resolve());
        http.closeAllConnections();
      });
      store.close();
    },
  };
}
