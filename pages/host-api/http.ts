// The host's HTTP facility: the pages' only way to the network. Bodies cross the bridge as
// base64, so binary bodies arrive unchanged. Errors are the host's texts, unchanged: the scope
// refusal ("URL not allowed by the HTTP scope: ..."), "connection refused by <host:port>",
// "DNS lookup failed for <host>: ...", "TLS failure with <host:port>: ...", "redirect refused: ...",
// "too many redirects (more than 20)" and "request cancelled".
import { call } from './bridge';
import { HostError } from './errors';

export interface HttpRequest {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: Uint8Array | string | null;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  /** The final URL after redirects. */
  url: string;
  /** Header pairs in the order received; names may repeat. */
  headers: [string, string][];
  body: Uint8Array;
}

interface WireResponse {
  status: number;
  status_text: string;
  url: string;
  headers: [string, string][];
  body: string; // base64
}

/** The error text of a cancelled request, the same as the host's. */
const HTTP_CANCELLED = 'request cancelled';

// Request ids are unique within the window across page loads, so a reloaded page never meets
// an id of its previous life still in flight.
const idPrefix = (() => {
  try {
    return globalThis.crypto.randomUUID();
  } catch {
    return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  }
})();
let nextId = 0;

const CODES = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61; // "="

// Writes the characters as bytes and decodes them once: fast for 10 MB bodies, unlike building
// a string per byte.
export function toBase64(bytes: Uint8Array): string {
  const whole = bytes.length - (bytes.length % 3);
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = CODES[v >> 18];
    out[o++] = CODES[(v >> 12) & 63];
    out[o++] = CODES[(v >> 6) & 63];
    out[o++] = CODES[v & 63];
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const v = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    out[o++] = CODES[v >> 18];
    out[o++] = CODES[(v >> 12) & 63];
    out[o++] = rest === 2 ? CODES[(v >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder().decode(out);
}

export function fromBase64(text: string): Uint8Array {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

function isWireResponse(r: unknown): r is WireResponse {
  const w = r as WireResponse;
  return (
    typeof w === 'object' &&
    w !== null &&
    Number.isInteger(w.status) &&
    typeof w.url === 'string' &&
    typeof w.body === 'string' &&
    Array.isArray(w.headers)
  );
}

/**
 * Performs a request through the host. Aborting the signal cancels it: the host ends the
 * transfer and the call fails at once with "request cancelled".
 */
export function httpSend(req: HttpRequest, options: { signal?: AbortSignal } = {}): Promise<HttpResponse> {
  const { signal } = options;
  if (signal?.aborted) return Promise.reject(new HostError('cancelled', HTTP_CANCELLED));
  const id = `${idPrefix}-${++nextId}`;
  const body =
    req.body == null ? null : toBase64(typeof req.body === 'string' ? new TextEncoder().encode(req.body) : req.body);

  return new Promise<HttpResponse>((resolve, reject) => {
    let settled = false;
    const onAbort = () => {
      if (settled) return;
      settled = true;
      void call('facility', 'http.cancel', { id }).catch(() => {});
      reject(new HostError('cancelled', HTTP_CANCELLED));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    call<unknown>('facility', 'http.send', {
      id,
      method: req.method,
      url: req.url,
      headers: req.headers ?? {},
      body,
    }).then(
      (r) => {
        signal?.removeEventListener('abort', onAbort);
        if (settled) return;
        settled = true;
        if (!isWireResponse(r))
          return reject(new Error('http.send: the host answered with something that is no response'));
        resolve({
          status: r.status,
          statusText: r.status_text ?? '',
          url: r.url,
          headers: r.headers,
          body: fromBase64(r.body),
        });
      },
      (err: Error) => {
        signal?.removeEventListener('abort', onAbort);
        if (settled) return;
        settled = true;
        reject(err);
      },
    );
  });
}
