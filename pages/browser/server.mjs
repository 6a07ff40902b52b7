// A tiny static file server for browser tests: serves a folder under a base path on loopback.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** Serves root under base (e.g. "/" or "/some/prefix/"); resolves to { url, close }. */
export async function serveFolder(root, base = '/') {
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (!path.startsWith(base)) return notFound(res);
      let file = normalize(join(root, path.slice(base.length)));
      if (file !== root && !file.startsWith(root.endsWith(sep) ? root : root + sep)) return notFound(res);
      const info = await stat(file).catch(() => null);
      if (info?.isDirectory()) {
        // Like a static host: a folder without its slash is redirected, with it gets index.html.
        if (!path.endsWith('/')) {
          res.writeHead(301, {
            location: path + '/' + (req.url.includes('?') ? req.url.slice(req.url.indexOf('?')) : ''),
          });
          return res.end();
        }
        file = join(file, 'index.html');
      }
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      notFound(res);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}${base}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function notFound(res) {
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('not found');
}
