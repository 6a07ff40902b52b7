// Cost of the host bridge for the pet service client: the median time of one tool call made
// through bridgeFetch and the page-side shell (a fake host answering the bridge envelopes with
// node's own HTTP client), against the same call made directly by the SDK client with its
// default fetch, both to the SDK's server on loopback.
//
// Run: npx tsx bench/service-client.ts [calls per path, default 1200]
// The two paths alternate in blocks of 25 calls, so a busy machine weighs on both alike.
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { fromBase64, toBase64 } from '../pages/host-api/http';
import { ServiceSession, pet_subscribe } from '../pages/service/index';
import { nodeHttpSend } from '../pages/testing/fakeHost';
import { startPetServer } from '../pages/testing/petServer';

const CALLS = Number(process.argv[2] ?? 1200);
const BLOCK = 25;
const WARMUP = 50;

/** The host side of the bridge: answers "http.send" envelopes the way the native host does. */
function installFakeHost(agent: http.Agent): void {
  const handler = {
    async postMessage(envelope: { kind: string; name: string; args: any }) {
      if (envelope.kind !== 'facility' || envelope.name !== 'http.send') throw `not allowed: ${envelope.name}`;
      const { method, url, headers, body } = envelope.args;
      const r = await nodeHttpSend({ method, url, headers, body: body == null ? null : fromBase64(body) }, undefined, agent);
      return { status: r.status, status_text: r.statusText, url: r.url, headers: r.headers, body: toBase64(r.body) };
    },
  };
  (globalThis as any).webkit = { messageHandlers: { tidewisp: handler } };
}

function stats(samples: number[]) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), mean: s.reduce((a, b) => a + b, 0) / s.length };
}

async function time(call: () => Promise<unknown>, n: number): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await call();
    out.push(performance.now() - t0);
  }
  return out;
}

async function main() {
  const server = await startPetServer();
  const agent = new http.Agent({ keepAlive: true });
  installFakeHost(agent);

  const bridged = new ServiceSession(server.url);
  const bridgedCall = () => pet_subscribe({ token: 'bench-token-000000', pet_id: 'p1' }, bridged);

  const direct = new Client({ name: 'bench-direct', version: '0.0.0' }, { capabilities: {} });
  await direct.connect(new StreamableHTTPClientTransport(new URL(server.url)));
  const directCall = () => direct.callTool({ name: 'pet_subscribe', arguments: { token: 'bench-token-000000', pet_id: 'p1' } });

  await time(bridgedCall, WARMUP);
  await time(directCall, WARMUP);

  const a: number[] = [];
  const b: number[] = [];
  while (a.length < CALLS) {
    a.push(...(await time(bridgedCall, BLOCK)));
    b.push(...(await time(directCall, BLOCK)));
  }

  const fa = stats(a);
  const fb = stats(b);
  const ms = (v: number) => `${v.toFixed(3)} ms`;
  console.log(`one tools/call on loopback, ${a.length} calls per path in alternating blocks of ${BLOCK}, after ${WARMUP} warm-up calls (node ${process.version})`);
  console.log(`  through bridgeFetch + fake host (node http): median ${ms(fa.median)}  p90 ${ms(fa.p90)}  mean ${ms(fa.mean)}`);
  console.log(`  SDK client directly (its default fetch):     median ${ms(fb.median)}  p90 ${ms(fb.p90)}  mean ${ms(fb.mean)}`);
  console.log(`  median difference: ${ms(fa.median - fb.median)} (${((fa.median / fb.median - 1) * 100).toFixed(1)} %)`);

  await bridged.closeSession();
  await direct.close();
  agent.destroy();
  await server.stop();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
