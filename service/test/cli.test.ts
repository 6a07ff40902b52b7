import assert from 'node:assert/strict';
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { call, callJson, connect, readState, runCli, spawnService, tempDir, text } from './helpers.js';
import { isLocalProof, localProof } from '../src/proof.js';

describe('command line', () => {
  const helps: Array<[string[], RegExp]> = [
    [['--help'], /Usage: tidewisp-pet <command>/],
    [['serve', '--help'], /Usage: tidewisp-pet serve[\s\S]*--auto-approve SECONDS/],
    [['start', '-h'], /Usage: tidewisp-pet start --pet-id ID \[options\][\s\S]*--token-stdin[\s\S]*--llm TOOL/],
  ];
  for (const [args, usage] of helps) {
    test(`${args.join(' ')} prints help and exits 0`, async () => {
      const r = await runCli(args);
      assert.equal(r.code, 0);
      assert.match(r.stdout, usage);
    });
  }

  const bad: Array<[string[], RegExp]> = [
    [[], /a command is required/],
    [['fly'], /unknown command "fly"/],
    [['serve', '--bogus'], /Unknown option '--bogus'/],
    [['serve', '--port'], /--port/],
    [['serve', '--port', '70000'], /--port must be a number from 0 to 65535/],
    [['serve', '--port', '12ab'], /--port must be a number/],
    [['serve', '--llm', 'gpt'], /--llm must be one of auto, claude, codex, ollama, none/],
    [['serve', '--auto-approve', '-1'], /auto-approve/],
    [['serve', 'extra'], /Unexpected argument 'extra'|positional/i],
    [['start', '--token', 't'], /--pet-id ID is required/],
    [
      ['start', '--pet-id', 'lumi', '--token', 't', '--token-stdin'],
      /--token and --token-stdin cannot be used together/,
    ],
    [['start', '--pet-id', 'lumi', '--token', 't', '--host', '0.0.0.0'], /Unknown option '--host'/],
  ];
  for (const [args, message] of bad) {
    test(`"${args.join(' ')}" is refused with exit status 2`, async () => {
      const r = await runCli(args);
      assert.equal(r.code, 2);
      assert.match(r.stderr, message);
      assert.match(r.stderr, /Try 'tidewisp-pet( serve| start)? --help'/);
      assert.equal(r.stdout, '');
    });
  }

  test('an explicitly chosen tool that is not installed stops the start with a message', async () => {
    const data = tempDir();
    try {
      const r = await runCli(['serve', '--port', '0', '--data', data.path, '--llm', 'codex'], {
        ...process.env,
        PATH: '',
      });
      assert.equal(r.code, 1);
      assert.match(r.stderr, /codex was not found on the search path/);
    } finally {
      data.remove();
    }
  });

  test('a damaged database stops the start with a message naming it, and is left as it was', async () => {
    const data = tempDir();
    try {
      const file = join(data.path, 'tidewisp-pet.db');
      writeFileSync(file, "this is not a database, but someone's precious file\n".repeat(200));
      const before = readFileSync(file);
      const r = await runCli(['serve', '--port', '0', '--data', data.path, '--llm', 'none']);
      assert.equal(r.code, 1);
      assert.match(r.stderr, /cannot start: cannot use the database .*tidewisp-pet\.db: file is not a database/);
      assert.ok(readFileSync(file).equals(before));
    } finally {
      data.remove();
    }
  });

  test('a port in use is named in the message', async () => {
    const data = tempDir();
    const first = await spawnService(['serve', '--port', '0', '--data', data.path, '--llm', 'none']);
    try {
      const port = new URL(first.url).port;
      const r = await runCli([
        'start',
        '--pet-id',
        'lumi',
        '--token',
        't',
        '--port',
        port,
        '--data',
        data.path,
        '--llm',
        'none',
      ]);
      assert.equal(r.code, 1);
      assert.match(r.stderr, new RegExp(`cannot start: 127\\.0\\.0\\.1:${port} is already in use`));
    } finally {
      await first.stop();
      data.remove();
    }
  });

  test('serve prints exactly the ready line with the real port', async () => {
    const data = tempDir();
    const svc = await spawnService(['serve', '--port', '0', '--data', data.path, '--llm', 'none']);
    try {
      assert.match(svc.stdout(), /^tidewisp-pet listening on http:\/\/127\.0\.0\.1:\d+\/mcp\n$/);
      assert.notEqual(new URL(svc.url).port, '0');
      assert.match(svc.stderr(), /replies from built-in offline responder/);
      assert.equal(await svc.stop(), 0, 'SIGTERM ends it cleanly');
    } finally {
      await svc.stop();
      data.remove();
    }
  });
});

describe('adopter mode (start)', () => {
  test("serves the given pet for the token's holder only, replies from the first installed tool", async () => {
    const data = tempDir();
    const bin = tempDir();
    const calls = join(bin.path, 'calls');
    for (const name of ['ollama', 'codex', 'claude']) {
      const file = join(bin.path, name);
      writeFileSync(
        file,
        `#!${process.execPath}\nrequire("fs").appendFileSync(${JSON.stringify(calls)}, ${JSON.stringify(name)} + " " + process.argv.length + "\\n");\nconsole.log("我是本地的${name}宠物。");\n`,
      );
      chmodSync(file, 0o755);
    }
    const secret = 'remote-token-7f3a9c';
    const svc = await spawnService(
      ['start', '--pet-id', 'momo', '--token', secret, '--port', '0', '--data', data.path],
      {
        ...process.env,
        PATH: bin.path,
      },
    );
    const c = await connect(svc.url);
    try {
      assert.match(svc.stderr(), /replies from claude \(/);
      assert.ok(!svc.stdout().includes(secret) && !svc.stderr().includes(secret), 'the token is never printed');

      assert.ok(!(await call(c.client, 'pet_subscribe', { token: secret, pet_id: 'momo' })).isError);
      const state = await readState(c.client);
      assert.equal(state.id, 'momo');
      assert.equal(state.name, '桃桃');

      const reply = await call(c.client, 'pet_chat', {
        token: secret,
        pet_id: 'momo',
        session_id: 's',
        message: '你好',
      });
      assert.equal(text(reply), '我是本地的claude宠物。');
      assert.equal(readFileSync(calls, 'utf8'), 'claude 8\n', 'claude ran once with -p, its switches and the prompt');

      const wrong = await call(c.client, 'pet_subscribe', { token: 'someone-else', pet_id: 'momo' });
      assert.equal(wrong.isError, true);
      const signIn = await call(c.client, 'auth_qr_create', {});
      assert.equal(signIn.isError, true);
      assert.match(text(signIn), /本地领养模式不提供登录/);

      const db = readFileSync(join(data.path, 'tidewisp-pet.db'));
      assert.equal(db.includes(Buffer.from(secret)), false, 'the token is not stored in clear');
    } finally {
      await c.close();
      await svc.stop();
      data.remove();
      bin.remove();
    }
  });

  test("a pet id unknown to the catalogue (even a number) is created and answered with the caller's id", async () => {
    const data = tempDir();
    const svc = await spawnService([
      'start',
      '--pet-id',
      '4242',
      '--token',
      'tok',
      '--llm',
      'none',
      '--port',
      '0',
      '--data',
      data.path,
    ]);
    const c = await connect(svc.url);
    try {
      await call(c.client, 'pet_subscribe', { token: 'tok', pet_id: 4242 });
      const state = await readState(c.client);
      assert.equal(state.id, 4242, 'same type and value as sent');
      assert.equal(state.name, '小水母');
      await call(c.client, 'pet_subscribe', { token: 'tok', pet_id: '4242' });
      assert.equal((await readState(c.client)).id, '4242');
    } finally {
      await c.close();
      await svc.stop();
      data.remove();
    }
  });

  /** A stub secret-tool that answers `lookup` of the desktop pet's item with `token` (nothing: no item). */
  function keyringStub(dir: string, token: string | null): string {
    const file = join(dir, 'secret-tool');
    writeFileSync(
      file,
      `#!${process.execPath}
const want = ["lookup", "xdg:schema", "com.tidewisp.pet", "name", "tidewisp_token"];
if (JSON.stringify(process.argv.slice(2)) !== JSON.stringify(want)) { console.error("unexpected", process.argv.slice(2)); process.exit(2); }
${token === null ? 'process.exit(1);' : `process.stdout.write(${JSON.stringify(token)});`}
`,
    );
    chmodSync(file, 0o755);
    return dir;
  }

  const procText = (pid: number, what: 'cmdline' | 'environ') => readFileSync(`/proc/${pid}/${what}`, 'latin1');

  for (const source of ['keyring', 'stdin', 'argument', 'argument='] as const) {
    test(`the token from the ${source}: served, proven with local_proof, in no argument or environment of the running service`, async () => {
      const data = tempDir();
      const bin = tempDir();
      const secret = `tok-${source}-5d1e9a0c7b`;
      keyringStub(bin.path, source === 'keyring' ? secret : 'the-wrong-token');
      const args = ['start', '--pet-id', 'momo', '--llm', 'none', '--port', '0', '--data', data.path];
      if (source === 'stdin') args.push('--token-stdin');
      if (source === 'argument') args.push('--token', secret);
      if (source === 'argument=') args.push(`--token=${secret}`);
      const svc = await spawnService(
        args,
        { ...process.env, PATH: `${bin.path}:${process.env.PATH}` },
        source === 'stdin' ? `${secret}\n` : undefined,
      );
      const c = await connect(svc.url);
      try {
        const pid = svc.child.pid!;
        assert.equal(procText(pid, 'cmdline').includes(secret), false, 'not in /proc/PID/cmdline');
        assert.equal(procText(pid, 'environ').includes(secret), false, 'not in /proc/PID/environ');
        assert.equal(svc.stderr().includes(secret) || svc.stdout().includes(secret), false, 'never printed');
        if (source.startsWith('argument'))
          assert.match(svc.stderr(), /warning: --token puts the token on the command line/);

        assert.ok(!(await call(c.client, 'pet_subscribe', { token: secret, pet_id: 'momo' })).isError);
        const nonce = 'a1'.repeat(16);
        const { proof } = await callJson(c.client, 'local_proof', { nonce });
        const authority = new URL(svc.url).host;
        assert.equal(proof, localProof(secret, authority, nonce));
        assert.ok(isLocalProof(proof, secret, authority, nonce));
        assert.equal(
          isLocalProof(proof, secret, '127.0.0.1:18789', nonce) && authority !== '127.0.0.1:18789',
          false,
          'bound to the address',
        );
        const bad = await call(c.client, 'local_proof', { nonce: 'not hex' });
        assert.equal(bad.isError, true);
      } finally {
        await c.close();
        await svc.stop();
        data.remove();
        bin.remove();
      }
    });
  }

  test('no token in the keyring, or none on standard input: a message and exit status 1', async () => {
    const bin = tempDir();
    keyringStub(bin.path, null);
    const env = { ...process.env, PATH: `${bin.path}:${process.env.PATH}` };
    try {
      const keyring = await runCli(['start', '--pet-id', 'momo', '--llm', 'none', '--port', '0'], env);
      assert.equal(keyring.code, 1);
      assert.match(keyring.stderr, /no sign-in token in the keyring: sign in in the desktop pet first/);
      const stdin = await runCli(
        ['start', '--pet-id', 'momo', '--llm', 'none', '--port', '0', '--token-stdin'],
        env,
        '',
      );
      assert.equal(stdin.code, 1);
      assert.match(stdin.stderr, /no token on standard input/);
      const none = await runCli(['start', '--pet-id', 'momo', '--llm', 'none', '--port', '0'], {
        ...process.env,
        PATH: '/nonexistent',
      });
      assert.equal(none.code, 1);
      assert.match(none.stderr, /secret-tool is not installed \(Debian package libsecret-tools\)/);
    } finally {
      bin.remove();
    }
  });

  test("the proof matches the desktop pet's own reckoning (a fixed example both sides check)", () => {
    assert.equal(
      localProof('tok_Zx8Qv3LmN0pR5sT7uW9yB1cD', '127.0.0.1:18789', '0123456789abcdef0123456789abcdef'),
      'b2cd5e1bb485e9fcefc05ff56b6279fb3385b343e077a7737480226b4c1b9171',
    );
  });

  test("serve offers no local_proof: it holds no one's token", async () => {
    const data = tempDir();
    const svc = await spawnService(['serve', '--llm', 'none', '--port', '0', '--data', data.path]);
    const c = await connect(svc.url);
    try {
      const r = await call(c.client, 'local_proof', { nonce: 'a1'.repeat(16) }).catch((e: Error) => ({
        isError: true,
        e,
      }));
      assert.equal(r.isError, true);
    } finally {
      await c.close();
      await svc.stop();
      data.remove();
    }
  });
});
