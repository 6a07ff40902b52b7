import { randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { networkInterfaces } from "node:os";
import type { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";
import { systemClock, type Clock } from "./clock.js";
import { allowedHosts, BodyTooLarge, checkRequestOrigin, hostForUrl, isWildcard, readBody } from "./guard.js";
import { OfflineResponder } from "./llm/offline.js";
import type { Responder } from "./llm/types.js";
import { createMcpServer, followedKey, STATE_URI, type Mode, type SessionState } from "./mcp.js";
import { createSite } from "./site.js";
import { Pets } from "./pets.js";
import { SignIns } from "./signin.js";
import { Store } from "./store.js";

export const DEFAULT_BODY_LIMIT = 1024 * 1024;
const SESSION_IDLE_MS = 2 * 60 * 60 * 1000;
const MAX_SESSIONS = 1000;
/** How often sessions that asked for resource updates are checked for drifting moods. */
const DRIFT_CHECK_MS = 30_000;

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

interface Session {
  state: SessionState;
  transport: StreamableHTTPServerTransport;
  server: McpServer;
  lastSeen: number;
  lastPushed?: string;
  close(): void;
}

function jsonRpcError(res: ServerResponse, status: number, code: number, message: string, headers: Record<string, string> = {}) {
  if (res.headersSent) {
    res.end();
    return;
  }
  res.writeHead(status, { "content-type": "application/json", ...headers });
  res.end(JSON.stringify({ jsonrpc: "2.0", error: { code, message }, id: null }));
}


/** The public address used in QR codes and links: the bound host, or a real one for a wildcard. */
function publicHost(host: string): string {
  if (!isWildcard(host)) return hostForUrl(host);
  for (const list of Object.values(networkInterfaces())) {
    for (const a of list ?? []) if (a.family === "IPv4" && !a.internal) return a.address;
  }
  return "127.0.0.1";
}

export async function startService(opts: ServiceOptions): Promise<RunningService> {
  const host = opts.host ?? "127.0.0.1";
  const clock = opts.clock ?? systemClock;
  const mode = opts.mode ?? "serve";
  const bodyLimit = opts.bodyLimit ?? DEFAULT_BODY_LIMIT;
  const log = opts.log ?? ((line: string) => process.stderr.write(line + "\n"));
  const store = new Store(opts.dataDir);
  const pets = new Pets(store, clock, opts.responder ?? new OfflineResponder());
  const autoMs = opts.autoApproveSeconds === undefined ? undefined : opts.autoApproveSeconds * 1000;
  const signIns = new SignIns(store, clock, autoMs);
  const sessions = new Map<string, Session>();
  let hosts = new Set<string>();
  let base = "";

  const deps = {
    pets,
    signIns,
    mode,
    approveUrl: (id: string) => `${base}/approve/${encodeURIComponent(id)}`,
    browserUrl: (id: string) => `${base}/google/${encodeURIComponent(id)}`,
  };

  const site = createSite({ signIns, pets, store, mode });

  const onChange = (key: string, origin: string | undefined) => {
    for (const [id, s] of sessions) {
      if (id === origin || !s.state.resourceSubscribed || followedKey(s.state) !== key) continue;
      s.server.server.sendResourceUpdated({ uri: STATE_URI }).catch(() => undefined);
    }
  };
  pets.changes.on("change", onChange);

  const driftTimer = setInterval(() => {
    for (const [, s] of sessions) {
      if (!s.state.resourceSubscribed || !s.state.pet) continue;
      const now = JSON.stringify(pets.state(s.state.pet.userId, s.state.pet.idValue));
      if (s.lastPushed !== undefined && s.lastPushed !== now) {
        s.server.server.sendResourceUpdated({ uri: STATE_URI }).catch(() => undefined);
      }
      s.lastPushed = now;
    }
  }, DRIFT_CHECK_MS);
  driftTimer.unref();

  const idleTimer = setInterval(() => {
    const cutoff = Date.now() - SESSION_IDLE_MS;
    for (const s of sessions.values()) if (s.lastSeen < cutoff) s.close();
  }, 60_000);
  idleTimer.unref();

  async function newSession(req: IncomingMessage, res: ServerResponse, body: unknown) {
    if (sessions.size >= MAX_SESSIONS) {
      const oldest = [...sessions.values()].sort((a, b) => a.lastSeen - b.lastSeen)[0];
      oldest?.close();
    }
    const state: SessionState = { id: undefined, pet: undefined, resourceSubscribed: false };
    const server = createMcpServer(deps, state);
    let session: Session;
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => {
        state.id = id;
        sessions.set(id, session);
      },
    });
    let closed = false;
    session = {
      state,
      transport,
      server,
      lastSeen: Date.now(),
      close() {
        if (closed) return;
        closed = true;
        if (state.id) sessions.delete(state.id);
        server.close().catch(() => undefined);
      },
    };
    transport.onclose = () => session.close();
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
    if (!state.id) session.close(); // the initialize request was refused
  }

  async function handleMcp(req: IncomingMessage, res: ServerResponse) {
    const sessionHeader = req.headers["mcp-session-id"];
    const sessionId = Array.isArray(sessionHeader) ? sessionHeader[0] : sessionHeader;
    if (req.method === "POST") {
      let body: unknown;
      try {
        const raw = await readBody(req, bodyLimit);
        body = JSON.parse(raw.toString("utf8"));
      } catch (e) {
        if (e instanceof BodyTooLarge) return tooLarge(req, res, e.message);
        if (e instanceof SyntaxError) return jsonRpcError(res, 400, -32700, "Parse error: the body is not valid JSON");
        throw e;
      }
      if (!sessionId) {
        if (isInitializeRequest(body)) return newSession(req, res, body);
        return jsonRpcError(res, 400, -32000, "Bad Request: No valid session ID provided");
      }
      const session = sessions.get(sessionId);
      if (!session) return jsonRpcError(res, 404, -32001, "Session not found");
      session.lastSeen = Date.now();
      return session.transport.handleRequest(req, res, body);
    }
    if (req.method === "GET" || req.method === "DELETE") {
      const session = sessionId ? sessions.get(sessionId) : undefined;
      if (!sessionId) return jsonRpcError(res, 400, -32000, "Bad Request: No valid session ID provided");
      if (!session) return jsonRpcError(res, 404, -32001, "Session not found");
      session.lastSeen = Date.now();
      return session.transport.handleRequest(req, res);
    }
    return jsonRpcError(res, 405, -32000, "Method not allowed", { allow: "GET, POST, DELETE" });
  }

  /** Answers 413 at once, then reads and drops what the client still sends, up to a bound. */
  function tooLarge(req: IncomingMessage, res: ServerResponse, message: string) {
    jsonRpcError(res, 413, -32600, message, { connection: "close" });
    let drained = 0;
    req.on("data", (chunk: Buffer) => {
      drained += chunk.length;
      if (drained > 64 * 1024 * 1024) req.destroy();
    });
    req.resume();
  }

  async function route(req: IncomingMessage, res: ServerResponse) {
    const verdict = checkRequestOrigin(req, hosts);
    let path: string;
    try {
      path = new URL(req.url ?? "/", "http://service.invalid").pathname;
    } catch {
      path = "/";
    }
    if (!verdict.ok) {
      if (path === "/mcp") return jsonRpcError(res, 403, -32000, verdict.message);
      res.writeHead(403, { "content-type": "text/plain; charset=utf-8" });
      return res.end("Forbidden: this address or origin is not allowed\n");
    }
    if (path === "/mcp") return handleMcp(req, res);
    return site(path, req, res);
  }

  const http: Server = createServer((req, res) => {
    route(req, res).catch((e: unknown) => {
      log(`request failed: ${e instanceof Error ? e.message : String(e)}`);
      if (!res.headersSent) jsonRpcError(res, 500, -32603, "Internal error");
      else res.end();
    });
  });
  http.headersTimeout = 30_000;
  http.requestTimeout = 120_000;

  try {
    await new Promise<void>((resolve, reject) => {
      http.once("error", reject);
      http.listen(opts.port ?? 18790, host, () => {
        http.off("error", reject);
        resolve();
      });
    });
  } catch (e) {
    clearInterval(driftTimer);
    clearInterval(idleTimer);
    store.close();
    throw e;
  }
  const port = (http.address() as AddressInfo).port;
  hosts = allowedHosts(host, port);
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
      clearInterval(driftTimer);
      clearInterval(idleTimer);
      pets.changes.off("change", onChange);
      for (const s of [...sessions.values()]) s.close();
      await new Promise<void>((resolve) => {
        http.close(() => resolve());
        http.closeAllConnections();
      });
      store.close();
    },
  };
}

