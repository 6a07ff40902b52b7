// The fetch function handed to the MCP transport. The page never opens connections itself:
// every request goes through the host's HTTP facility, and the answer is read whole before the
// transport sees it.
import { httpSend } from '../host-api';

type FetchInput = string | URL | { url: string };

function headerRecord(headers: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!headers) return out;
  new Headers(headers).forEach((value, name) => {
    out[name] = value;
  });
  return out;
}

function bodyBytes(body: BodyInit | null | undefined): Uint8Array | null {
  if (body == null) return null;
  let bytes: Uint8Array;
  if (typeof body === 'string') bytes = new TextEncoder().encode(body);
  else if (body instanceof Uint8Array) bytes = body;
  else if (body instanceof ArrayBuffer) bytes = new Uint8Array(body);
  else if (ArrayBuffer.isView(body)) bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  else throw new TypeError('bridgeFetch: unsupported request body');
  return bytes.length === 0 ? null : bytes;
}

const NULL_BODY_STATUSES = new Set([204, 205, 304]);

/**
 * Rebuilds a Response from what the host answered. A Response can only carry statuses
 * 200-599, and 204/205/304 only without a body; anything else must still reach the transport
 * as the failure it is, with its real status code.
 */
function toResponse(status: number, headerPairs: [string, string][], text: string): Response {
  const headers = new Headers();
  for (const [name, value] of headerPairs) {
    try {
      headers.append(name, value);
    } catch {
      // a header the web platform cannot represent; the transport never needs it
    }
  }
  const representable = Number.isInteger(status) && status >= 200 && status <= 599;
  const body = NULL_BODY_STATUSES.has(status) ? null : text;
  if (representable) return new Response(body, { status, headers });
  // 1xx, or beyond 599: build a failing response (so `ok` is false) that reports the true code.
  const response = new Response(body, { status: 500, headers });
  Object.defineProperty(response, 'status', { value: status, enumerable: true });
  Object.defineProperty(response, 'statusText', { value: '', enumerable: true });
  return response;
}

/**
 * GET (the transport's stand-alone stream and resumption attempts) and a request without a
 * method are answered 405 here, so they never reach the host: this client has no use for a
 * stream that stays open. Everything else goes to the host, and its failures pass unchanged.
 */
export async function bridgeFetch(input: FetchInput, init?: RequestInit): Promise<Response> {
  const method = init?.method;
  if (!method || method.toUpperCase() === 'GET') return new Response(null, { status: 405 });
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  const answer = await httpSend(
    { method, url, headers: headerRecord(init.headers), body: bodyBytes(init.body) },
    { signal: init.signal ?? undefined },
  );
  const text = new TextDecoder().decode(answer.body);
  return toResponse(answer.status, answer.headers, text);
}
