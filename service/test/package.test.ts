import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import { SERVICE_DIR, rawPost, stopChild, tempDir } from './helpers.js';

const exec = promisify(execFile);

/** The environment for an npm run of our own: none of the calling npm's settings leak in. */
function cleanEnv(extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [k, v] of Object.entries(process.env)) if (!/^npm_/i.test(k)) env[k] = v;
  return { ...env, ...extra };
}

/** Whether a program is on the search path. */
async function onPath(name: string): Promise<boolean> {
  return exec('sh', ['-c', 'command -v "$1"', 'sh', name]).then(
    () => true,
    () => false,
  );
}

function sourcesAsModules(dir: string, base = dir): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...sourcesAsModules(p, base));
    else if (e.name.endsWith('.ts')) out.push(`dist/${relative(base, p).split(sep).join('/').replace(/\.ts$/, '.js')}`);
  }
  return out;
}

/**
 * A project in <dir> that depends on the packed tarball alone, with a lock file holding the
 * third-party packages of the workspace's own lock: npm then resolves nothing from the registry
 * and takes every package from its cache, and prunes what the tarball does not ask for.
 */
function writeOfflineProject(dir: string, tarballName: string, tarballPath: string): void {
  mkdirSync(dir, { recursive: true });
  copyFileSync(tarballPath, join(dir, tarballName));
  const workspaceLock = JSON.parse(readFileSync(join(SERVICE_DIR, '..', 'package-lock.json'), 'utf8'));
  const root = {
    name: 'package-test',
    version: '0.0.0',
    private: true,
    dependencies: { '@tidewisp/tidewisp-pet': `file:${tarballName}` },
  };
  const packages: Record<string, unknown> = { '': root };
  for (const [path, entry] of Object.entries<{ link?: boolean }>(workspaceLock.packages))
    if (path.startsWith('node_modules/') && !entry.link) packages[path] = entry;
  writeFileSync(join(dir, 'package.json'), JSON.stringify(root, null, 2));
  writeFileSync(
    join(dir, 'package-lock.json'),
    JSON.stringify({ ...root, lockfileVersion: 3, requires: true, packages }, null, 2),
  );
}

describe('npm package', () => {
  test(
    'npm pack builds the service into the tarball; installed offline from it, its command serves MCP',
    { timeout: 30 * 60_000 },
    async (t) => {
      const work = tempDir('tidewisp-pack-');
      try {
        // Packing compiles first: every source is in the tarball as a module, and nothing else of
        // the workspace (sources, tests, tools) goes along.
        const { stdout } = await exec('npm', ['pack', '--json', '--pack-destination', work.path], {
          cwd: SERVICE_DIR,
          env: cleanEnv(),
          maxBuffer: 16 << 20,
        });
        const [packed] = JSON.parse(stdout.slice(stdout.indexOf('[')));
        const files: string[] = packed.files.map((f: { path: string }) => f.path).sort();
        t.diagnostic(`${packed.filename}: ${files.length} files, ${packed.size} bytes`);
        const modules = files.filter((f) => f.endsWith('.js') && f.startsWith('dist/'));
        assert.deepEqual(modules, sourcesAsModules(join(SERVICE_DIR, 'src')).sort());
        for (const f of ['package.json', 'README.md', 'LICENSE', 'bin/tidewisp-pet.js'])
          assert.ok(files.includes(f), `${f} in ${files}`);
        assert.deepEqual(
          files.filter((f) => !/^(dist|bin)\//.test(f) && !['package.json', 'README.md', 'LICENSE'].includes(f)),
          [],
        );
        const manifest = JSON.parse(readFileSync(join(SERVICE_DIR, 'package.json'), 'utf8'));
        assert.equal(packed.name, manifest.name);
        assert.equal(manifest.license, 'MIT');
        assert.equal(manifest.publishConfig?.access, 'public', 'a scoped package is published for everyone');

        // Installed as npm installs it for a user, with the versions the workspace's lock file
        // holds, from what is on this machine alone (npm's cache, filled by scripts/bootstrap):
        // a test run needs no network. better-sqlite3 may have to compile on this machine; the
        // compiler cache, when there is one, keeps repeats quick.
        const prefix = join(work.path, 'prefix');
        writeOfflineProject(prefix, packed.filename, join(work.path, packed.filename));
        const compilerCache = (await onPath('ccache'))
          ? { CC: 'ccache cc', CXX: 'ccache c++', CCACHE_BASEDIR: realpathSync(work.path), CCACHE_NOHASHDIR: '1' }
          : {};
        // The native module compiles against the headers of the Node.js that runs the tests where
        // they are beside it (Debian's nodejs, the official builds), never fetched from nodejs.org.
        const nodeRoot = dirname(dirname(process.execPath));
        const nodedir = existsSync(join(nodeRoot, 'include', 'node', 'node.h')) ? [`--nodedir=${nodeRoot}`] : [];
        await exec(
          'npm',
          ['install', '--offline', '--omit=dev', '--no-audit', '--no-fund', '--no-update-notifier', ...nodedir],
          {
            cwd: prefix,
            env: cleanEnv(compilerCache),
            maxBuffer: 64 << 20,
          },
        ).catch((err: { stderr?: string; message: string }) => {
          if (/ENOTCACHED/.test(err.stderr ?? err.message))
            throw new Error(
              "the service's dependencies are not all in npm's cache, and this test installs without the network: " +
                `run scripts/bootstrap (with the network) first\n${err.stderr ?? err.message}`,
            );
          throw err;
        });
        const bin = join(prefix, 'node_modules', '.bin', 'tidewisp-pet');
        assert.ok(existsSync(bin), 'the tidewisp-pet command is installed');
        assert.ok(realpathSync(bin).startsWith(realpathSync(prefix)), 'it runs the installed copy');

        const env = cleanEnv({ PATH: `${join(prefix, 'node_modules', '.bin')}:${process.env.PATH}` });
        const help = await exec('tidewisp-pet', ['serve', '--help'], { cwd: work.path, env });
        assert.match(help.stdout, /^Usage: tidewisp-pet serve \[options\]/);
        const startHelp = await exec('tidewisp-pet', ['start', '--help'], { cwd: work.path, env });
        assert.match(startHelp.stdout, /^Usage: tidewisp-pet start --pet-id ID \[options\]/);

        const child = spawn(
          'tidewisp-pet',
          ['serve', '--port', '0', '--llm', 'none', '--data', join(work.path, 'data')],
          {
            cwd: work.path,
            env,
            stdio: ['ignore', 'pipe', 'pipe'],
          },
        );
        try {
          const url = await new Promise<string>((resolve, reject) => {
            let out = '';
            let err = '';
            child.stdout!.on('data', (b: Buffer) => {
              out += b.toString();
              const m = /^tidewisp-pet listening on (\S+)$/m.exec(out);
              if (m) resolve(m[1]!);
            });
            child.stderr!.on('data', (b: Buffer) => (err += b.toString()));
            child.once('exit', (code) =>
              reject(new Error(`the installed service exited with ${code}:\n${out}\n${err}`)),
            );
          });
          const init = await rawPost(url, {
            jsonrpc: '2.0',
            id: 1,
            method: 'initialize',
            params: {
              protocolVersion: '2025-11-25',
              capabilities: {},
              clientInfo: { name: 'package-test', version: '1' },
            },
          });
          assert.equal(init.status, 200);
          const result = init.messages.find((m) => m.id === 1)?.result;
          assert.ok(result, init.text);
          assert.equal(result.protocolVersion, '2025-11-25');
          assert.ok(result.capabilities.tools, 'offers tools');
          assert.ok(result.serverInfo.name);
          // The database lives where it was told, which shows the native module loaded.
          assert.ok(readdirSync(join(work.path, 'data')).length > 0, 'the service made its database');
        } finally {
          assert.equal(await stopChild(child), 0);
        }
      } finally {
        work.remove();
      }
    },
  );
});
