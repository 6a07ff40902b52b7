#!/usr/bin/env node
// Benchmark of the reference pet service over loopback: pet_interact calls per second with
// 8 concurrent clients, and the latency of reading pet://current/state (p50/p99), alone and
// under that load. Starts its own `serve` on a free port with a temporary data directory.
//
//   node bench/service.mjs [--seconds 5] [--clients 8] [--reads 1000]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const { values } = parseArgs({
  options: {
    seconds: { type: "string", default: "5" },
    clients: { type: "string", default: "8" },
    reads: { type: "string", default: "1000" },
  },
});
const SECONDS = Number(values.seconds);
const CLIENTS = Number(values.clients);
const READS = Number(values.reads);
const BIN = join(dirname(fileURLToPath(import.meta.url)), "..", "service", "bin", "tidewisp-pet.js");
const STATE = "pet://current/state";

function startService(dataDir) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [BIN, "serve", "--port", "0", "--data", dataDir, "--llm", "none"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (b) => {
      out += b;
      const m = /listening on (\S+)/.exec(out);
      if (m) resolve({ child, url: m[1] });
    });
    child.on("exit", (code) => reject(new Error(`service exited with ${code}`)));
  });
}

async function connect(url) {
  const client = new Client({ name: "bench", version: "1" }, { capabilities: {} });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

async function tool(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name}: ${r.content[0]?.text}`);
  return r;
}

/** Signs in as `user` (approving the QR page by POST), adopts a pet and follows it. */
async function prepare(url, user, petId) {
  const client = await connect(url);
  const qr = JSON.parse((await tool(client, "auth_qr_create", {})).content[0].text);
  const origin = new URL(url).origin;
  const res = await fetch(`${origin}/approve/${qr.scene_id}`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded", origin },
    body: new URLSearchParams({ user }).toString(),
  });
  if (res.status !== 200) throw new Error(`approval failed: ${res.status}`);
  const status = JSON.parse((await tool(client, "auth_qr_poll", { scene_id: qr.scene_id })).content[0].text);
  await tool(client, "pet_adopt", { token: status.token, pet_id: petId, device_id: `bench-${user}` });
  await tool(client, "pet_subscribe", { token: status.token, pet_id: petId });
  return { client, token: status.token, petId };
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function readLatencies(client, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const t0 = process.hrtime.bigint();
    const r = await client.readResource({ uri: STATE });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (!r.contents[0]?.text) throw new Error("empty state");
  }
  return times.sort((a, b) => a - b);
}

const fmt = (ms) => `${ms.toFixed(2)} ms`;

const dataDir = mkdtempSync(join(tmpdir(), "tidewisp-bench-"));
const { child, url } = await startService(dataDir);
try {
  const pets = ["lumi", "momo", "kiri", "yue", "bubu"];
  const users = await Promise.all(Array.from({ length: CLIENTS }, (_, i) => prepare(url, `bench${i}`, pets[i % pets.length])));

  // Warm-up, then readPetState latency on an otherwise idle service.
  await readLatencies(users[0].client, 200);
  const idle = await readLatencies(users[0].client, READS);

  // pet_interact throughput: every client pokes its own pet as fast as answers come back.
  let calls = 0;
  let stop = false;
  const t0 = performance.now();
  const deadline = t0 + SECONDS * 1000;
  const loaders = users.map(async (u) => {
    while (performance.now() < deadline) {
      await tool(u.client, "pet_interact", { token: u.token, pet_id: u.petId, type: "poke" });
      calls++;
    }
  });
  // Meanwhile one more connection measures reads under that load.
  const watcher = await prepare(url, "watcher", "lumi");
  const loaded = [];
  const sampler = (async () => {
    while (!stop) {
      const t = process.hrtime.bigint();
      await watcher.client.readResource({ uri: STATE });
      loaded.push(Number(process.hrtime.bigint() - t) / 1e6);
    }
  })();
  await Promise.all(loaders);
  const elapsed = (performance.now() - t0) / 1000;
  stop = true;
  await sampler;
  loaded.sort((a, b) => a - b);

  console.log(`tidewisp-pet service benchmark (loopback, node ${process.version}, offline responder)`);
  console.log(`pet_interact: ${calls} calls in ${elapsed.toFixed(2)} s with ${CLIENTS} concurrent clients = ${(calls / elapsed).toFixed(0)} calls/s`);
  console.log(`readPetState (resources/read ${STATE}), idle service, ${idle.length} reads: p50 ${fmt(percentile(idle, 50))}, p99 ${fmt(percentile(idle, 99))}`);
  console.log(`readPetState under the pet_interact load, ${loaded.length} reads: p50 ${fmt(percentile(loaded, 50))}, p99 ${fmt(percentile(loaded, 99))}`);

  await Promise.all([...users, watcher].map((u) => u.client.close()));
} finally {
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  rmSync(dataDir, { recursive: true, force: true });
}
