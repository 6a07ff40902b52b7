// The page's one connection to the pet service: an MCP client over the Streamable HTTP transport,
// both from the SDK, with every HTTP request going through the host (bridgeFetch).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import type { FetchLike } from '@modelcontextprotocol/sdk/shared/transport.js';
import {
  ErrorCode,
  McpError,
  ResourceUpdatedNotificationSchema,
  type CallToolResult,
  type ReadResourceResult,
} from '@modelcontextprotocol/sdk/types.js';
import { hasCode } from '../host-api';
import { bridgeFetch } from './bridgeFetch';
import { localProof, newNonce, proofOf, PROOF_TOOL, UnprovenServiceError } from './localProof';
import { CLIENT_INFO, STATE_URI, REQUEST_TIMEOUT_MS, remoteEndpoint } from './constants';
import type { PetState } from './types';

export type StateListener = (state: PetState) => void;
export type ReconnectListener = () => void;

/** Options for every request of this client. */
export const REQUEST_OPTIONS = { timeout: REQUEST_TIMEOUT_MS } as const;

/** The PetState in a resources/read answer: the first entry's text as JSON, or null. */
export function petStateFrom(result: ReadResourceResult | undefined): PetState | null {
  const first = result?.contents?.[0];
  if (!first || typeof (first as { text?: unknown }).text !== 'string') return null;
  try {
    const value: unknown = JSON.parse((first as { text: string }).text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as PetState) : null;
  } catch {
    return null;
  }
}

function sessionIdOf(client: Client): string | undefined {
  return (client.transport as StreamableHTTPClientTransport | undefined)?.sessionId;
}

/** Failures of the HTTP exchange itself (refused, reset, no route), as the fetch function gave them. */
const exchangeFailures = new WeakSet<object>();

/** Statuses of a proxy or gateway in front of a service that is not there. */
const GATEWAY_STATUSES = new Set([502, 503, 504]);

/**
 * Whether a failed call means the service could not be reached: the HTTP exchange failed
 * (connection refused or reset, say), no answer came in time, or a gateway said the service is
 * not there. An answer of the service itself, a refusal included, is no such failure.
 */
export function isUnreachable(err: unknown): boolean {
  if (err !== null && typeof err === 'object' && exchangeFailures.has(err)) return true;
  if (err instanceof McpError) return err.code === ErrorCode.RequestTimeout;
  if (err instanceof StreamableHTTPError) return err.code !== undefined && GATEWAY_STATUSES.has(err.code);
  return false;
}

// The host's own refusals (an answer over its size limit, a redirect or URL outside the scope)
// are no sign that the service is out of reach: the service answered, or was never asked.
function isHostRefusal(err: object): boolean {
  return hasCode(err, 'malformed', 'unknown_operation', 'bad_argument', 'forbidden', 'out_of_scope', 'too_large');
}

/** The fetch function, with its failures remembered as failures to reach the service. */
function marking(fetchFn: FetchLike): FetchLike {
  return async (url, init) => {
    try {
      return await fetchFn(url, init);
    } catch (err) {
      // A request cancelled on purpose (the connection was closed) says nothing about the service.
      if (!init?.signal?.aborted && err !== null && typeof err === 'object' && !isHostRefusal(err))
        exchangeFailures.add(err);
      throw err;
    }
  };
}

/** The service answered 404 to a request in a session: it has forgotten that session. */
function isSessionGone(err: unknown): boolean {
  return err instanceof StreamableHTTPError && err.code === 404;
}

/**
 * Asks the service behind `client` (at `endpoint`) to prove that it holds `token`. Fails with
 * UnprovenServiceError when it answers anything but the right proof; a failure to reach it is
 * passed on as it is.
 */
async function proveHolder(client: Client, endpoint: string, token: string): Promise<void> {
  const authority = new URL(endpoint).host;
  const nonce = newNonce();
  let result: CallToolResult;
  try {
    result = (await client.callTool(
      { name: PROOF_TOOL, arguments: { nonce } },
      undefined,
      REQUEST_OPTIONS,
    )) as CallToolResult;
  } catch (err) {
    // The service forgot the session: the caller makes a new one and asks again.
    if (isUnreachable(err) || isSessionGone(err)) throw err;
    // Any other answer of the program on the port (an unknown tool, say) is no proof.
    // Its words go into logs only, cut short and without control characters.
    const said = (err instanceof Error ? err.message : String(err))
      // eslint-disable-next-line no-control-regex -- control characters are what this removes
      .replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ')
      .slice(0, 200);
    throw new UnprovenServiceError(authority, said);
  }
  if (result.isError === true) throw new UnprovenServiceError(authority, 'it does not answer the question');
  const proof = proofOf(result);
  if (typeof proof !== 'string' || proof !== (await localProof(token, authority, nonce))) {
    throw new UnprovenServiceError(authority, 'wrong answer');
  }
}

export class ServiceSession {
  /** Where the next connection goes; until set, the remote endpoint as the host names it. */
  private endpoint: string | null;
  private client: Client | null = null;
  private attempt: Promise<Client> | null = null;
  private stateListener: StateListener | null = null;
  private reconnectListener: ReconnectListener | null = null;
  /** The endpoint each connection was made to. */
  private readonly endpoints = new WeakMap<Client, string>();
  /** Connections dropped because the service forgot their session. */
  private readonly expired = new WeakSet<Client>();
  /** Set when an expired connection was dropped; the next new connection reports a reconnection. */
  private renewing = false;

  /**
   * `home`: where this session starts and which it trusts with the token unasked; null: the
   * remote endpoint the application was built with (every page's own session).
   */
  constructor(
    private readonly home: string | null = null,
    private readonly fetchFn: FetchLike = bridgeFetch,
  ) {
    this.endpoint = home;
  }

  /** Where the next connection goes. */
  get currentEndpoint(): string {
    return this.endpoint ?? remoteEndpoint();
  }

  /** The connected client; callers arriving while it is being made share that one attempt. */
  getSession(): Promise<Client> {
    if (this.client) return Promise.resolve(this.client);
    if (this.attempt) return this.attempt;
    const attempt = this.connect(this.currentEndpoint).then(
      (client) => {
        if (this.attempt === attempt) {
          this.attempt = null;
          this.client = client;
          if (this.renewing) {
            this.renewing = false;
            this.announceReconnect();
          }
        }
        return client;
      },
      (err: unknown) => {
        if (this.attempt === attempt) {
          this.attempt = null;
          // Whatever this page had set up on the service must be set up again once it answers.
          this.renewing = true;
        }
        throw err;
      },
    );
    this.attempt = attempt;
    return attempt;
  }

  /** Closes the current connection (after a connection attempt under way has settled) and moves on. */
  async switchEndpoint(url: string): Promise<void> {
    await this.closeSession();
    this.endpoint = url;
  }

  /**
   * Closes and forgets the current connection. In-flight HTTP requests are cancelled and every
   * outstanding request fails with "Connection closed"; nothing is sent to the service.
   */
  async closeSession(): Promise<void> {
    if (this.attempt) await this.attempt.catch(() => undefined);
    const client = this.client;
    this.client = null;
    this.renewing = false;
    if (client) await client.close();
  }

  /** Registers the receiver of pushed pet state; a later registration replaces it. */
  setStateListener(listener: StateListener | null): void {
    this.stateListener = listener;
  }

  /**
   * Registers the receiver of reconnections: called after an expired session was replaced by a
   * new one, which knows nothing of earlier subscriptions. A later registration replaces it.
   */
  setReconnectListener(listener: ReconnectListener | null): void {
    this.reconnectListener = listener;
  }

  /**
   * Runs one request on the connection. When the service answers 404 to a request that carried
   * a session id, the session is gone: the connection is dropped, a new one is made, and the
   * request is sent once more on it. Requests that were outstanding on the dropped connection
   * at that moment are sent again too.
   */
  async run<T>(request: (client: Client) => Promise<T>): Promise<T> {
    const client = await this.getSession();
    const carriedSession = sessionIdOf(client) !== undefined;
    try {
      return await request(client);
    } catch (err) {
      if (carriedSession && isSessionGone(err)) await this.dropExpired(client);
      if (!this.expired.has(client)) throw err;
      return request(await this.getSession());
    }
  }

  /**
   * Runs a request that carries the account token. Only the session's home (for a page, the
   * remote endpoint the application was built with) gets the token unasked; any other endpoint
   * (the local service of adopter mode) must first prove on the same connection, right before
   * each such request, that it holds the token itself, or it is sent nothing
   * (UnprovenServiceError). Asking each time keeps a program that takes the port over between
   * two requests from receiving the next one's token.
   */
  async runAsHolder<T>(token: string, request: (client: Client) => Promise<T>): Promise<T> {
    return this.run(async (client) => {
      const endpoint = this.endpoints.get(client) ?? this.currentEndpoint;
      if (endpoint !== (this.home ?? remoteEndpoint())) await proveHolder(client, endpoint, token);
      return request(client);
    });
  }

  /** resources/read of the pet state; every failure gives null. */
  async readPetState(): Promise<PetState | null> {
    try {
      return petStateFrom(await this.run((c) => c.readResource({ uri: STATE_URI }, REQUEST_OPTIONS)));
    } catch {
      return null;
    }
  }

  private async dropExpired(client: Client): Promise<void> {
    if (this.client !== client) return; // already dropped by another request
    this.expired.add(client);
    this.client = null;
    this.renewing = true;
    await client.close();
  }

  private announceReconnect(): void {
    const listener = this.reconnectListener;
    if (!listener) return;
    queueMicrotask(() => {
      try {
        listener();
      } catch {
        // the listener's own failure is its own matter
      }
    });
  }

  private async connect(endpoint: string): Promise<Client> {
    const transport = new StreamableHTTPClientTransport(new URL(endpoint), { fetch: marking(this.fetchFn) });
    const client = new Client({ ...CLIENT_INFO }, { capabilities: {} });
    client.setNotificationHandler(ResourceUpdatedNotificationSchema, async (notification) => {
      if (notification.params.uri !== STATE_URI) return;
      const listener = this.stateListener; // looked up now, not when the connection was made
      if (!listener) return;
      const state = await this.readPetState();
      if (state) listener(state);
    });
    // The SDK closes the client itself when the handshake fails.
    await client.connect(transport, REQUEST_OPTIONS);
    this.endpoints.set(client, endpoint);
    return client;
  }
}

/** This page's connection. Each page (window) has its own; nothing of it is shared. */
export const pageSession = new ServiceSession();
