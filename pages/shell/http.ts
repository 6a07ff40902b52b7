import { call } from './bridge';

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

let nextId = 0;

export function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** Performs a request through the host; an aborted signal cancels it and ends the transfer. */
export async function httpSend(req: HttpRequest, options: { signal?: AbortSignal } = {}): Promise<HttpResponse> {
  const id = `r${++nextId}`;
  const { signal } = options;
  if (signal?.aborted) throw new Error('request cancelled');
  const body = req.body == null ? null : toBase64(typeof req.body === 'string' ? new TextEncoder().encode(req.body) : req.body);
  const onAbort = () => void call('facility', 'http.cancel', { id }).catch(() => {});
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    const r = await call<WireResponse>('facility', 'http.send', {
      id,
      method: req.method,
      url: req.url,
      headers: req.headers ?? {},
      body,
    });
    return { status: r.status, statusText: r.status_text, url: r.url, headers: r.headers, body: fromBase64(r.body) };
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
