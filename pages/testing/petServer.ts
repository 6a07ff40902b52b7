// A pet service on loopback for client tests: the SDK's McpServer behind its Streamable HTTP
// server transport, one transport per session, with tools and the state resource supplied by
// the test. Every HTTP request it receives is recorded.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import {
  CallToolRequestSchema,
  InitializeRequestSchema,
  isInitializeRequest,
  ReadResourceRequestSchema,
  type CallToolResult,
  type ReadResourceResult,
  type ServerNotification,
  type ServerRequest,
} from '@modelcontextprotocol/sdk/types.js';
import type { RequestHandlerExtra } from '@modelcontextprotocol/sdk/shared/protocol.js';

import { STATE_URI } from '../generated/contract';
export { STATE_URI };

export interface Received {
  /** HTTP method. */
  http: string;
  sessionId?: string;
  protocolVersion?: string;
  accept?: string;
  contentType?: string;
  /** The JSON-RPC message of a POST, parsed. */
  message?: any;
}

export type ToolHandler = (
  args: Record<string, unknown>,
  extra: RequestHandlerExtra<ServerRequest, ServerNotification>,
) => CallToolResult | Promise<CallToolResult>;

/** Answers an HTTP request itself instead of the MCP server when it returns true. */
export type Intercept = (r: Received, res: http.ServerResponse) => boolean | Promise<boolean>;

export interface PetServerOptions {
  port?: number;
  tools?: Record<string, ToolHandler>;
  state?: () => ReadResourceResult | Promise<ReadResourceResult>;
  /** Answer initialize with this protocol revision instead of the one the SDK picks. */
  revision?: string;
  intercept?: Intercept;
}

export const DEFAULT_STATE = {
  id: 'p1',
  name: 'Lumi',
  activity: 'idle',
  mood: 'happy',
  appearance: { color: '#ff8800', emoji: '🪼' },
};

const textResult = (text: string): CallToolResult => ({ content: [{ type: 'text', text }] });

function readBody(req: http.IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export class PetServer {
  readonly received: Received[] = [];
  tools: Record<string, ToolHandler>;
  state: () => ReadResourceResult | Promise<ReadResourceResult>;
  revision: string | undefined;
  intercept: Intercept | undefined;
  private readonly sessions = new Map<string, StreamableHTTPServerTransport>();
  private readonly http: http.Server;
  port = 0;

  constructor(options: PetServerOptions) {
    this.tools = { ...options.tools };
    this.state =
      options.state ??
      (() => ({ contents: [{ uri: STATE_URI, mimeType: 'application/json', text: JSON.stringify(DEFAULT_STATE) }] }));
    this.revision = options.revision;
    this.intercept = options.intercept;
    this.http = http.createServer((req, res) => {
      this.handle(req, res).catch((err) => {
        if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
        res.end(String(err));
      });
    });
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}/mcp`;
  }

  /** The JSON-RPC methods of the POSTs received, in order ("GET" for a GET). */
  methods(): string[] {
    return this.received.map((r) => (r.http === 'POST' ? (r.message?.method ?? 'response') : r.http));
  }

  count(method: string): number {
    return this.methods().filter((m) => m === method).length;
  }

  /** Resolves once a POST with this JSON-RPC method has arrived. */
  async waitFor(method: string, times = 1): Promise<void> {
    while (this.count(method) < times) await new Promise((r) => setImmediate(r));
  }

  async listen(port = 0): Promise<void> {
    await new Promise<void>((resolve, reject) => {
      this.http.once('error', reject);
      this.http.listen(port, '127.0.0.1', () => resolve());
    });
    this.port = (this.http.address() as AddressInfo).port;
  }

  async stop(): Promise<void> {
    for (const t of this.sessions.values()) await t.close().catch(() => undefined);
    this.sessions.clear();
    this.http.closeAllConnections();
    await new Promise<void>((resolve) => this.http.close(() => resolve()));
  }

  private makeServer(): McpServer {
    const mcp = new McpServer(
      { name: 'pet-fixture', version: '1.0.0' },
      { capabilities: { tools: {}, resources: {} } },
    );
    const server = mcp.server;
    server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
      const tool = this.tools[request.params.name];
      if (!tool) return textResult('ok');
      return tool((request.params.arguments ?? {}) as Record<string, unknown>, extra);
    });
    server.setRequestHandler(ReadResourceRequestSchema, async () => this.state());
    if (this.revision !== undefined) {
      const revision = this.revision;
      server.setRequestHandler(InitializeRequestSchema, async () => ({
        protocolVersion: revision,
        capabilities: { tools: {}, resources: {} },
        serverInfo: { name: 'pet-fixture', version: '1.0.0' },
      }));
    }
    return mcp;
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const text = await readBody(req);
    let message: unknown;
    try {
      message = text ? JSON.parse(text) : undefined;
    } catch {
      message = undefined;
    }
    const header = (name: string) => {
      const v = req.headers[name];
      return Array.isArray(v) ? v.join(', ') : v;
    };
    const r: Received = {
      http: req.method ?? '',
      sessionId: header('mcp-session-id'),
      protocolVersion: header('mcp-protocol-version'),
      accept: header('accept'),
      contentType: header('content-type'),
      message,
    };
    this.received.push(r);
    if (this.intercept && (await this.intercept(r, res))) return;

    if (r.sessionId !== undefined) {
      const transport = this.sessions.get(r.sessionId);
      if (!transport) {
        // The MCP standard's answer to a session this server does not know.
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
        return;
      }
      await transport.handleRequest(req, res, message);
      return;
    }
    if (req.method === 'POST' && isInitializeRequest(message)) {
      const transport: StreamableHTTPServerTransport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => {
          this.sessions.set(id, transport);
        },
      });
      await this.makeServer().connect(transport);
      await transport.handleRequest(req, res, message);
      return;
    }
    res.writeHead(400, { 'content-type': 'text/plain' });
    res.end('no session');
  }
}

export async function startPetServer(options: PetServerOptions = {}): Promise<PetServer> {
  const server = new PetServer(options);
  await server.listen(options.port ?? 0);
  return server;
}

/** A port that was free a moment ago, with nothing listening on it. */
export async function freePort(): Promise<number> {
  const s = http.createServer();
  await new Promise<void>((resolve) => s.listen(0, '127.0.0.1', () => resolve()));
  const { port } = s.address() as AddressInfo;
  await new Promise<void>((resolve) => s.close(() => resolve()));
  return port;
}
