import type { IncomingMessage } from 'node:http';
import { hostname, networkInterfaces } from 'node:os';
import { isIP } from 'node:net';

const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];

export function isLoopback(host: string): boolean {
  return host === '127.0.0.1' || host === 'localhost' || host === '::1' || host.startsWith('127.');
}

export function isWildcard(host: string): boolean {
  return host === '0.0.0.0' || host === '::' || host === '';
}

/** How a bound address is written in a URL or a Host header. */
export function hostForUrl(host: string): string {
  return isIP(host) === 6 ? `[${host}]` : host;
}

/**
 * Host header values that name this service. Anything else is a request that reached us
 * under a foreign name (DNS rebinding) and is refused, as are pages of foreign origins.
 */
export function allowedHosts(boundHost: string, port: number): Set<string> {
  const names = new Set<string>();
  if (isLoopback(boundHost)) {
    LOOPBACK_NAMES.forEach((n) => names.add(n));
    names.add(hostForUrl(boundHost));
  } else if (isWildcard(boundHost)) {
    LOOPBACK_NAMES.forEach((n) => names.add(n));
    names.add(hostname().toLowerCase());
    for (const list of Object.values(networkInterfaces())) {
      for (const a of list ?? []) names.add(hostForUrl(a.address.split('%')[0]!.toLowerCase()));
    }
  } else {
    names.add(hostForUrl(boundHost.toLowerCase()));
  }
  return new Set([...names].map((n) => `${n}:${port}`));
}

export type Verdict = { ok: true } | { ok: false; message: string };

export function checkRequestOrigin(req: IncomingMessage, hosts: Set<string>): Verdict {
  const host = (req.headers.host ?? '').toLowerCase();
  if (!hosts.has(host)) return { ok: false, message: `Forbidden: Host header ${JSON.stringify(host)} is not allowed` };
  const origin = req.headers.origin;
  if (origin !== undefined) {
    let originHost: string | null = null;
    try {
      const u = new URL(origin);
      if (u.protocol === 'http:') originHost = u.host.toLowerCase();
    } catch {
      originHost = null;
    }
    // The default port is dropped by URL; our service never runs on port 80 without saying so.
    if (originHost === null || !hosts.has(originHost)) {
      return { ok: false, message: `Forbidden: Origin ${JSON.stringify(origin)} is not allowed` };
    }
  }
  return { ok: true };
}

export class BodyTooLarge extends Error {
  constructor(readonly limit: number) {
    super(`Request body too large: the limit is ${limit} bytes`);
  }
}

/** Reads the whole body, failing with BodyTooLarge as soon as it passes `limit` bytes. */
export function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      reject(new BodyTooLarge(limit));
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk: Buffer) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        chunks.length = 0;
        reject(new BodyTooLarge(limit));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on('error', (e) => {
      if (!failed) reject(e);
      failed = true;
    });
  });
}
