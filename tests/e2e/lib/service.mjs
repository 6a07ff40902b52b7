// The bundled reference pet service for whole-application tests: started on a free loopback
// port with a temporary data directory, and a small MCP client of its own for what the test
// does behind the application's back (approving a sign-in, poking the pet).
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './proc.mjs';

const REPO = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const SERVICE_BIN = join(REPO, 'service/bin/tidewisp-pet.js');

/**
 * Starts `tidewisp-pet serve` (or `start` with `command`). Options: args (extra arguments),
 * env, data (data directory; fresh when absent), port (a free one when absent). Resolves with
 * {url, origin, port, data, stderr(), close()} once it listens.
 */
export async function startService({ command = 'serve', args = [], env = {}, data, port = 0 } = {}) {
  data ??= mkdtempSync(join(process.env.E2E_ROOT ?? '/tmp', 'service-'));
  const proc = spawn(process.execPath, [SERVICE_BIN, command, '--port', String(port), '--data', data, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  let url;
  try {
    url = await waitFor(
      () => {
        if (proc.exitCode != null) throw new Error(`the pet service exited: ${err}`);
        return /listening on (\S+)/.exec(out)?.[1];
      },
      { what: 'the pet service to listen', timeout: 20000 },
    );
  } catch (e) {
    proc.kill();
    throw e;
  }
  const u = new URL(url);
  return {
    url,
    origin: u.origin,
    port: Number(u.port),
    data,
    proc,
    stderr: () => err,
    async close() {
      if (proc.exitCode == null) proc.kill('SIGTERM');
      return exited;
    },
  };
}

/** Approves a pending sign-in the way a user does on the service's page: a form POST of `user`. */
export async function approve(approvalUrl, user = 'demo') {
  const u = new URL(approvalUrl);
  const res = await fetch(approvalUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', origin: u.origin },
    body: new URLSearchParams({ user }).toString(),
  });
  if (!res.ok) throw new Error(`approval of ${approvalUrl} failed: ${res.status} ${await res.text()}`);
}

/** An MCP client of the test's own (the SDK from the pages' dependencies). */
export async function serviceClient(url) {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const client = new Client({ name: 'e2e-test', version: '0.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  const tool = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    if (r.isError) throw new Error(`${name}: ${r.content?.map((c) => c.text).join(' ')}`);
    const text = r.content?.find((c) => c.type === 'text')?.text;
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  };
  return { client, tool, close: () => client.close() };
}

/**
 * Signs a user in through the browser flow behind the application's back and adopts a pet:
 * resolves with {token, pet} (the adopted PetSummary).
 */
export async function signedInWithPet(url, { user = 'tester', petId } = {}) {
  const c = await serviceClient(url);
  try {
    const session = crypto.randomUUID();
    const { auth_url } = await c.tool('auth_google_start', { session_id: session });
    await approve(auth_url, user);
    const status = await c.tool('auth_google_poll', { session_id: session });
    if (status.status === 'ok' && status.pets?.length) return { token: status.token, pet: status.pets[0] };
    if (status.status !== 'empty') throw new Error(`unexpected sign-in status ${JSON.stringify(status)}`);
    const pet = status.adoptable_pets.find((p) => petId == null || p.id === petId) ?? status.adoptable_pets[0];
    await c.tool('pet_adopt', { token: status.token, pet_id: pet.id, device_id: 'e2e' });
    return { token: status.token, pet };
  } finally {
    await c.close();
  }
}

/**
 * A pass-through in front of a pet service that records the tool calls it carries and can hold
 * the answers of named tools back for a while: `delays` maps a tool name to milliseconds.
 * Resolves with {url, calls: [tool names in order], close()}.
 */
export async function startRecordingProxy(targetUrl, { delays = {} } = {}) {
  const target = new URL(targetUrl);
  const calls = [];
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    let tool = null;
    try {
      const message = JSON.parse(body.toString());
      if (message?.method === 'tools/call') tool = message.params?.name ?? null;
    } catch {
      // not JSON: passed on as it is
    }
    if (tool) calls.push(tool);
    const headers = { ...req.headers };
    delete headers.host;
    delete headers['content-length'];
    try {
      const answer = await fetch(new URL(req.url, target), { method: req.method, headers, body: body.length ? body : undefined });
      const text = Buffer.from(await answer.arrayBuffer());
      if (tool && delays[tool]) await new Promise((r) => setTimeout(r, delays[tool]));
      const out = {};
      answer.headers.forEach((v, k) => {
        if (k !== 'content-length' && k !== 'transfer-encoding' && k !== 'content-encoding') out[k] = v;
      });
      res.writeHead(answer.status, out).end(text);
    } catch (err) {
      res.writeHead(502, { 'content-type': 'text/plain' }).end(String(err));
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}${target.pathname}`,
    calls,
    close: () =>
      new Promise((r) => {
        server.close(() => r());
        server.closeAllConnections();
      }),
  };
}
