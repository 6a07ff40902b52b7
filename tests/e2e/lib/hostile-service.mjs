// A hostile pet service for whole-application tests: an HTTP server on loopback that stands in
// front of the real reference service. It passes everything through, except the tool calls for
// which a case has been queued: each of those gets the queued hostile answer instead.
//
//   const hostile = await startHostileService(upstreamUrl, { tool: 'auth_qr_create' });
//   hostile.queue('status-500', 'wrong-id');   // the next two calls of that tool, in order
//   hostile.url                                // http://127.0.0.1:<port>/mcp
//   hostile.cancelled                          // ids of requests the client gave up on
//   hostile.answers                            // [{case, id, bytesSent, aborted}] per hostile answer
//   await hostile.close();
import { createServer } from 'node:http';

const MIB = 1024 * 1024;
const BIG_ID = '123456789012345678901234567890';

/** Writes `total` bytes of `fill` after `head` as fast as the client reads; stops when it goes. */
function stream(res, answer, { head = '', total, tail = '', chunk = 256 * 1024 }) {
  return new Promise((resolve) => {
    const piece = Buffer.alloc(chunk, 'x');
    let left = total;
    const finish = () => resolve();
    res.once('close', finish);
    const pump = () => {
      while (left > 0) {
        const n = Math.min(left, chunk);
        left -= n;
        answer.bytesSent += n;
        if (!res.write(n === chunk ? piece : piece.subarray(0, n))) return void res.once('drain', pump);
      }
      res.end(tail);
      answer.bytesSent += Buffer.byteLength(tail);
    };
    res.write(head);
    answer.bytesSent += Buffer.byteLength(head);
    pump();
  });
}

const json = (value) => JSON.stringify(value);
const rpcError = (id, code, message, data) => json({ jsonrpc: '2.0', id, error: { code, message, ...(data ? { data } : {}) } });
const rpcResult = (id, text) => json({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text }] } });

/**
 * The cases, by name: each answers the request `message` (already parsed) on `res`. `ctx` holds
 * the double's own URL, the record of this answer and a way to wait for the client's cancel.
 */
export const CASES = {
  'status-500': (res) => res.writeHead(500, { 'content-type': 'text/plain' }).end('the pet service fell over'),
  'status-503-html': (res) =>
    res.writeHead(503, { 'content-type': 'text/html' }).end('<html><body><h1>503 Service Unavailable</h1></body></html>'),
  'wrong-content-type': (res, m) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(`<p>${rpcResult(m.id, '{}')}</p>`),
  'no-content-type': (res, m) => res.writeHead(200, { 'content-type': '' }).end(rpcResult(m.id, '{}')),
  'truncated-json': (res, m) => res.writeHead(200, { 'content-type': 'application/json' }).end(rpcResult(m.id, '{"qr_image_url":"x"}').slice(0, 40)),
  'malformed-json': (res, m) =>
    res.writeHead(200, { 'content-type': 'application/json' }).end(`{"jsonrpc": "2.0", "id": ${m.id}, result: {content: []}}`),
  'not-json-rpc': (res) => res.writeHead(200, { 'content-type': 'application/json' }).end(json({ hello: 'world', answer: 42 })),
  'no-id': (res) => res.writeHead(200, { 'content-type': 'application/json' }).end(json({ jsonrpc: '2.0', result: { content: [] } })),
  // A list of answers: one for a request that does not exist, then an error for ours.
  batch: (res, m) =>
    res.writeHead(200, { 'content-type': 'application/json' }).end(
      `[${rpcResult(m.id + 7, '{}')},${rpcError(m.id, -32603, 'answered inside a batch')}]`,
    ),
  // An error whose data makes the body 10 MB.
  'body-10mb': (res, m, ctx) => {
    const head = `{"jsonrpc":"2.0","id":${m.id},"error":{"code":-32000,"message":"ten megabytes of error","data":"`;
    const tail = '"}}';
    const total = 10 * MIB - head.length - tail.length;
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': String(10 * MIB) });
    return stream(res, ctx.answer, { head, total, tail });
  },
  // 100 MB with its length declared, and 100 MB of event stream without one.
  'body-100mb': (res, m, ctx) => {
    const head = `{"jsonrpc":"2.0","id":${m.id},"result":{"pad":"`;
    const tail = '"}}';
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': String(100 * MIB) });
    return stream(res, ctx.answer, { head, total: 100 * MIB - head.length - tail.length, tail });
  },
  'body-100mb-unannounced': (res, m, ctx) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    return stream(res, ctx.answer, { head: 'event: message\ndata: ', total: 100 * MIB, tail: '\n\n' });
  },
  // An id beyond the safe integers.
  'huge-id': (res) => res.writeHead(200, { 'content-type': 'application/json' }).end(rpcResult(0, '{}').replace('"id":0', `"id":${BIG_ID}`)),
  // Answers that leave the request waiting until its time-out.
  'wrong-id': (res, m) => res.writeHead(200, { 'content-type': 'application/json' }).end(rpcResult(m.id + 1000, '{}')),
  'endless-stream': (res, m, ctx) => {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    return new Promise((resolve) => {
      const tick = setInterval(() => {
        const line = ': still thinking\n\n';
        ctx.answer.bytesSent += line.length;
        res.write(line);
      }, 500);
      res.once('close', () => {
        clearInterval(tick);
        resolve();
      });
      ctx.onClose(() => {
        clearInterval(tick);
        res.end();
      });
    });
  },
  // The right answer, but only after the client has given up on the request.
  'late-reply': async (res, m, ctx) => {
    await ctx.cancelledOrAfter(m.id, 70000);
    await new Promise((r) => setTimeout(r, 500));
    ctx.answer.lateAt = Date.now();
    res.writeHead(200, { 'content-type': 'application/json' }).end(rpcResult(m.id, json({ qr_image_url: 'data:,late', scene_id: 'late' })));
  },
  'redirect-out-of-scope': (res) => res.writeHead(307, { location: 'http://198.51.100.7/mcp' }).end(),
  'redirect-loop': (res, m, ctx) => res.writeHead(307, { location: ctx.url }).end(),
  // Headers promise 5000 bytes; after 1000 the connection is reset.
  'reset-mid-body': (res, m, ctx) => {
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': '5000' });
    res.write(rpcResult(m.id, 'x'.repeat(2000)).slice(0, 1000));
    ctx.answer.bytesSent += 1000;
    setTimeout(() => res.socket?.resetAndDestroy(), 100);
  },
};

export async function startHostileService(upstream, { tool } = {}) {
  const pending = [];
  const cancelled = [];
  const answers = [];
  const cancelWaiters = [];
  const closers = [];
  let hits = 0;

  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    let message = null;
    try {
      message = JSON.parse(body.toString('utf8'));
    } catch {
      /* not ours to judge: passed through */
    }
    if (message?.method === 'notifications/cancelled') {
      cancelled.push(message.params?.requestId);
      for (const w of cancelWaiters.splice(0)) w();
    }
    // A redirect that comes back to us is followed by the client: pass it on (the loop case
    // answers each hop again, until the client stops following).
    const loop = req.url === '/mcp?loop' && answers.at(-1)?.case === 'redirect-loop';
    const targeted = message?.method === 'tools/call' && (tool == null || message.params?.name === tool);
    if ((targeted && pending.length) || loop) {
      hits++;
      const name = loop ? 'redirect-loop' : pending.shift();
      const answer = { case: name, id: message?.id, tool: message?.params?.name, bytesSent: 0, at: Date.now(), aborted: false };
      if (loop) answer.hop = true;
      answers.push(answer);
      res.once('close', () => (answer.aborted = !res.writableFinished));
      const ctx = {
        url: `${url}?loop`,
        answer,
        onClose: (fn) => closers.push(fn),
        cancelledOrAfter: (id, ms) =>
          new Promise((resolve) => {
            const timer = setTimeout(resolve, ms);
            const check = () => {
              if (cancelled.includes(id)) {
                clearTimeout(timer);
                resolve();
              } else cancelWaiters.push(check);
            };
            check();
          }),
      };
      try {
        await CASES[name](res, message, ctx);
      } catch {
        res.destroy();
      }
      return;
    }
    // Passed through to the healthy service.
    try {
      const headers = {};
      for (const [k, v] of Object.entries(req.headers)) if (k !== 'host' && k !== 'content-length' && k !== 'connection') headers[k] = v;
      const up = await fetch(upstream, { method: req.method, headers, body: body.length ? body : undefined, redirect: 'manual' });
      const out = {};
      up.headers.forEach((v, k) => {
        if (k !== 'content-length' && k !== 'transfer-encoding' && k !== 'connection' && k !== 'content-encoding') out[k] = v;
      });
      const text = Buffer.from(await up.arrayBuffer());
      res.writeHead(up.status, out).end(text);
    } catch (err) {
      res.writeHead(502, { 'content-type': 'text/plain' }).end(`upstream failed: ${err.message}`);
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/mcp`;
  return {
    url,
    cancelled,
    answers,
    hits: () => hits,
    queue: (...names) => {
      for (const n of names) {
        if (!CASES[n]) throw new Error(`no hostile case "${n}"`);
        pending.push(n);
      }
    },
    pending: () => pending.length,
    async close() {
      for (const fn of closers.splice(0)) fn();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
