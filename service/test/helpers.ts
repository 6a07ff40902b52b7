import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ResourceUpdatedNotificationSchema, type CallToolResult } from '@modelcontextprotocol/sdk/types.js';

export const SERVICE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');
export const BIN = join(SERVICE_DIR, 'bin', 'tidewisp-pet.js');

/** A temporary directory, removed by the returned cleanup. */
export function tempDir(prefix = 'tidewisp-svc-'): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

export interface Connected {
  client: Client;
  /** notifications/resources/updated received so far, in order. */
  updates: string[];
  close(): Promise<void>;
}

/** An SDK client like the desktop's: no capabilities, talks to `url`. */
export async function connect(url: string): Promise<Connected> {
  const client = new Client({ name: 'tidewisp-pet-desktop', version: '0.1.0' }, { capabilities: {} });
  const updates: string[] = [];
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => {
    updates.push(n.params.uri);
  });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return { client, updates, close: () => client.close() };
}

export async function call(client: Client, name: string, args: Record<string, unknown>): Promise<CallToolResult> {
  return (await client.callTool({ name, arguments: args })) as CallToolResult;
}

/** The first text item of a tool result. */
export function text(result: CallToolResult): string {
  const item = result.content.find((c) => c.type === 'text');
  if (!item || item.type !== 'text') throw new Error('no text content');
  return item.text;
}

export async function callJson(client: Client, name: string, args: Record<string, unknown>): Promise<any> {
  const result = await call(client, name, args);
  if (result.isError) throw new Error(`${name} failed: ${text(result)}`);
  return JSON.parse(text(result));
}

export async function readState(client: Client): Promise<any> {
  const r = await client.readResource({ uri: 'pet://current/state' });
  const first = r.contents[0];
  if (!first || !('text' in first)) throw new Error('no state text');
  return JSON.parse(first.text);
}

export function origin(url: string): string {
  return new URL(url).origin;
}

/** Approves a sign-in page the way the browser form does. */
export async function approve(pageUrl: string, user: string): Promise<Response> {
  return fetch(pageUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', origin: new URL(pageUrl).origin },
    body: new URLSearchParams({ user }).toString(),
  });
}

/** Signs in by QR code as `user`, approving by POST; answers the final SignInStatus. */
export async function signIn(client: Client, base: string, user: string): Promise<any> {
  const created = await callJson(client, 'auth_qr_create', {});
  const res = await approve(`${base}/approve/${created.scene_id}`, user);
  if (res.status !== 200) throw new Error(`approval failed with ${res.status}`);
  return callJson(client, 'auth_qr_poll', { scene_id: created.scene_id });
}

/** Signs in and makes sure the account has `petId`, subscribed on this connection. */
export async function signInWithPet(client: Client, base: string, user: string, petId: string): Promise<string> {
  const status = await signIn(client, base, user);
  const adopted = await call(client, 'pet_adopt', { token: status.token, pet_id: petId, device_id: `dev-${user}` });
  if (adopted.isError) throw new Error(text(adopted));
  const sub = await call(client, 'pet_subscribe', { token: status.token, pet_id: petId });
  if (sub.isError) throw new Error(text(sub));
  return status.token;
}

export interface Spawned {
  child: ChildProcess;
  url: string;
  stdout: () => string;
  stderr: () => string;
  stop(): Promise<number | null>;
}

const children = new Set<ChildProcess>();
process.on('exit', () => {
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
});

/** Runs the command line and waits for its ready line. */
export function spawnService(args: string[], env: NodeJS.ProcessEnv = process.env, stdin?: string): Promise<Spawned> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [BIN, ...args], {
      env,
      stdio: [stdin === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    if (stdin !== undefined) child.stdin!.end(stdin);
    children.add(child);
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`service did not start in time:\n${out}\n${err}`));
    }, 20_000);
    child.stdout!.on('data', (b: Buffer) => {
      out += b.toString();
      const m = /^tidewisp-pet listening on (\S+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          child,
          url: m[1]!,
          stdout: () => out,
          stderr: () => err,
          stop: () => stopChild(child),
        });
      }
    });
    child.stderr!.on('data', (b: Buffer) => (err += b.toString()));
    child.on('exit', (code) => {
      clearTimeout(timer);
      children.delete(child);
      reject(new Error(`service exited with ${code} before it was ready:\n${out}\n${err}`));
    });
  });
}

export function stopChild(child: ChildProcess): Promise<number | null> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', (code) => {
      clearTimeout(kill);
      children.delete(child);
      resolve(code);
    });
    child.kill('SIGTERM');
  });
}

/** Runs the command line to completion. */
export function runCli(
  args: string[],
  env: NodeJS.ProcessEnv = process.env,
  stdin?: string,
): Promise<{ code: number | null; stdout: string; stderr: string }> {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [BIN, ...args], {
      env,
      stdio: [stdin === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    if (stdin !== undefined) child.stdin!.end(stdin);
    let stdout = '';
    let stderr = '';
    child.stdout!.on('data', (b: Buffer) => (stdout += b.toString()));
    child.stderr!.on('data', (b: Buffer) => (stderr += b.toString()));
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

/** A raw JSON-RPC POST to the MCP endpoint; answers status, content type and the parsed messages. */
export async function rawPost(
  url: string,
  body: unknown,
  headers: Record<string, string> = {},
): Promise<{ status: number; type: string; messages: any[]; text: string }> {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const type = res.headers.get('content-type') ?? '';
  const textBody = await res.text();
  let messages: any[] = [];
  if (type.includes('text/event-stream')) {
    messages = textBody
      .split(/\n\n/)
      .map((event) =>
        event
          .split('\n')
          .filter((l) => l.startsWith('data:'))
          .map((l) => l.slice(5).trim())
          .join(''),
      )
      .filter(Boolean)
      .map((d) => JSON.parse(d));
  } else if (type.includes('application/json') && textBody) {
    messages = [JSON.parse(textBody)];
  }
  return { status: res.status, type, messages, text: textBody };
}

/** Opens a session by hand; answers its id and the protocol revision. */
export async function rawInitialize(url: string): Promise<{ sessionId: string; headers: Record<string, string> }> {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
    body: JSON.stringify({
      jsonrpc: '2.0',
      id: 0,
      method: 'initialize',
      params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
    }),
  });
  await res.text();
  const sessionId = res.headers.get('mcp-session-id');
  if (!sessionId) throw new Error(`no session id (status ${res.status})`);
  const headers = { 'mcp-session-id': sessionId, 'mcp-protocol-version': '2025-11-25' };
  await rawPost(url, { jsonrpc: '2.0', method: 'notifications/initialized' }, headers);
  return { sessionId, headers };
}
