import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildPrompt, chooseResponder, CliResponder, detectTool, toolArgs } from '../src/llm/cli.js';
import { offlineReply, OfflineResponder } from '../src/llm/offline.js';
import { firstNonEmptyModel, ollamaReadsImages } from '../src/llm/ollama.js';
import { cleanReply } from '../src/llm/trim.js';
import type { ReplyContext } from '../src/llm/types.js';
import { findExecutable } from '../src/llm/which.js';
import { tempDir } from './helpers.js';

// Would appear if a shell ever read the message; in a directory of this run's own.
const canaryDir = mkdtempSync(join(tmpdir(), 'tidewisp-canary-'));
const canary = join(canaryDir, 'pwned');
after(() => rmSync(canaryDir, { recursive: true, force: true }));

const ctx: ReplyContext = {
  petName: '露米',
  persona: '你是露米，一只温柔的水母。',
  mood: 'happy',
  history: [
    { role: 'user', text: '早上好' },
    { role: 'pet', text: '早呀！' },
  ],
  message: `$(touch ${canary}) "quoted" 'single' \`tick\` ; rm -rf ~ | cat --help`,
};

/**
 * Writes a stub command that records its argument list (one JSON line per run) and then
 * behaves as `body` says. It runs on this very Node, found by absolute path, so the
 * search path can hold nothing but the stubs.
 */
function stub(dir: string, name: string, body: string): { log: string; calls(): string[][] } {
  const log = join(dir, `${name}.calls`);
  const file = join(dir, name);
  writeFileSync(
    file,
    `#!${process.execPath}
const fs = require("fs");
fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify(process.argv.slice(2)) + "\\n");
${body}
`,
  );
  chmodSync(file, 0o755);
  return {
    log,
    calls: () =>
      existsSync(log)
        ? readFileSync(log, 'utf8')
            .trim()
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
  };
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const SHOW_TEXT =
  '  Model\n    architecture        qwen2\n    parameters          3.1B\n\n  Capabilities\n    completion\n    tools\n\n  License\n    Apache 2.0\n';
const SHOW_VISION =
  '  Model\n    architecture        llama\n\n  Capabilities\n    completion\n    vision\n\n  Projector\n    architecture        clip\n';

describe('language-model tools started without a shell', () => {
  let dir: ReturnType<typeof tempDir>;
  before(() => {
    dir = tempDir();
  });
  after(() => dir.remove());

  test('claude gets -p, no tools, no MCP servers, and the prompt after --; messy output is cleaned', async () => {
    const s = stub(
      dir.path,
      'claude',
      `process.stdout.write("\\x1b[2K\\r⠋ thinking\\r\\x1b[32m<think>the user greets me</think>\\n\\n**露米：** “咕噜～早呀！今天也一起漂吧。”\\x1b[0m\\n\\n\\n")`,
    );
    const r = new CliResponder({
      tool: 'claude',
      path: join(dir.path, 'claude'),
      workDir: join(dir.path, 'work'),
      log: () => {},
    });
    const reply = await r.reply(ctx);
    assert.deepEqual(reply, { messages: ['咕噜～早呀！今天也一起漂吧。'], source: 'claude' });
    const calls = s.calls();
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0], ['-p', '--tools', '', '--strict-mcp-config', '--', buildPrompt(ctx)]);
    assert.ok(!existsSync(canary), 'nothing in the message ran');
  });

  test('codex gets exec without shell, image, web or MCP tools, in a read-only sandbox, the prompt last', async () => {
    const s = stub(dir.path, 'codex', `console.log("好呀，我在听。")`);
    const r = new CliResponder({
      tool: 'codex',
      path: join(dir.path, 'codex'),
      workDir: join(dir.path, 'work'),
      log: () => {},
    });
    assert.deepEqual((await r.reply(ctx)).messages, ['好呀，我在听。']);
    assert.deepEqual(s.calls(), [
      [
        'exec',
        '--skip-git-repo-check',
        '--sandbox',
        'read-only',
        '-c',
        'features.shell_tool=false',
        '-c',
        'features.unified_exec=false',
        '-c',
        'features.view_image_tool=false',
        '-c',
        'features.web_search_request=false',
        '-c',
        'web_search="disabled"',
        '-c',
        'mcp_servers={}',
        '--',
        buildPrompt(ctx),
      ],
    ]);
  });

  test('ollama runs the first installed model, asking once what it is; a given model is used as is', async () => {
    const s = stub(
      dir.path,
      'ollama',
      `if (process.argv[2] === "list") console.log("NAME            ID      SIZE   MODIFIED\\nqwen2.5:3b      abc     1.9 GB 2 days ago\\nllama3.2:latest def 2.0 GB 5 days ago");
else if (process.argv[2] === "show") console.log(process.argv[3] === "llava" ? SHOW_VISION : SHOW_TEXT);
else console.log("Thinking...\\nhmm\\n...done thinking.\\n\\n泡泡来啦！")`
        .replace('SHOW_VISION', JSON.stringify(SHOW_VISION))
        .replace('SHOW_TEXT', JSON.stringify(SHOW_TEXT)),
    );
    const r = new CliResponder({
      tool: 'ollama',
      path: join(dir.path, 'ollama'),
      workDir: join(dir.path, 'work'),
      log: () => {},
    });
    assert.deepEqual((await r.reply(ctx)).messages, ['泡泡来啦！']);
    await r.reply(ctx);
    assert.deepEqual(s.calls(), [
      ['list'],
      ['show', 'qwen2.5:3b'],
      ['run', 'qwen2.5:3b', buildPrompt(ctx)],
      ['run', 'qwen2.5:3b', buildPrompt(ctx)],
    ]);
    const given = new CliResponder({
      tool: 'ollama',
      path: join(dir.path, 'ollama'),
      model: 'phi3',
      workDir: join(dir.path, 'work'),
      log: () => {},
    });
    await given.reply(ctx);
    assert.deepEqual(s.calls().at(-1), ['run', 'phi3', buildPrompt(ctx)]);

    // A model that takes images would have "ollama run" read image files named in the chat: never run.
    const logged: string[] = [];
    const vision = new CliResponder({
      tool: 'ollama',
      path: join(dir.path, 'ollama'),
      model: 'llava',
      workDir: join(dir.path, 'work'),
      log: (l) => logged.push(l),
    });
    const before = s.calls().length;
    const reply = await vision.reply({ ...ctx, message: '看看 /home/me/secret.png' });
    assert.equal(reply.source, 'offline');
    assert.deepEqual(s.calls().slice(before), [['show', 'llava']]);
    assert.match(logged.join('\n'), /llava takes images/);
  });

  test('a tool that overruns the time limit is stopped with its children, and the chat still gets a reply', async () => {
    const pids = join(dir.path, 'pids');
    stub(
      dir.path,
      'slow',
      `const { spawn } = require("child_process");
const kid = spawn(process.execPath, ["-e", "setTimeout(() => {}, 60000)"], { stdio: "ignore" });
fs.writeFileSync(${JSON.stringify(pids)}, JSON.stringify([process.pid, kid.pid]));
process.on("SIGTERM", () => {}); // ignores the polite stop
setTimeout(() => console.log("too late"), 60000);`,
    );
    const logs: string[] = [];
    const r = new CliResponder({
      tool: 'claude',
      path: join(dir.path, 'slow'),
      workDir: join(dir.path, 'work'),
      timeoutMs: 4000,
      log: (l) => logs.push(l),
    });
    const reply = await r.reply(ctx);
    assert.equal(reply.source, 'offline');
    assert.deepEqual(reply.messages, [offlineReply(ctx)]);
    assert.match(logs.join('\n'), /no answer within the time limit/);
    const [pid, kid] = JSON.parse(readFileSync(pids, 'utf8')) as number[];
    for (let i = 0; i < 50 && (alive(pid!) || alive(kid!)); i++) await new Promise((res) => setTimeout(res, 20));
    assert.equal(alive(pid!), false, 'the tool was stopped');
    assert.equal(alive(kid!), false, 'and so was the process it started');
  });

  test('a cancelled chat stops the tool at once', async () => {
    const pids = join(dir.path, 'pids-cancel');
    stub(
      dir.path,
      'patient',
      `fs.writeFileSync(${JSON.stringify(pids)}, String(process.pid)); setTimeout(() => {}, 60000);`,
    );
    const r = new CliResponder({
      tool: 'claude',
      path: join(dir.path, 'patient'),
      workDir: join(dir.path, 'work'),
      timeoutMs: 30_000,
      log: () => {},
    });
    const abort = new AbortController();
    const pending = r.reply(ctx, abort.signal);
    while (!existsSync(pids)) await new Promise((res) => setTimeout(res, 20));
    abort.abort();
    const reply = await pending;
    assert.equal(reply.source, 'offline');
    const pid = Number(readFileSync(pids, 'utf8'));
    for (let i = 0; i < 50 && alive(pid); i++) await new Promise((res) => setTimeout(res, 20));
    assert.equal(alive(pid), false);
  });

  test('a failing or silent tool falls back to the offline responder', async () => {
    for (const [name, body] of [
      ['fails', `console.log("Error: not logged in"); process.exit(1)`],
      ['silent', `process.stdout.write("\\x1b[0m\\n  \\n")`],
    ]) {
      stub(dir.path, name!, body!);
      const r = new CliResponder({
        tool: 'codex',
        path: join(dir.path, name!),
        workDir: join(dir.path, 'work'),
        log: () => {},
      });
      assert.equal((await r.reply(ctx)).source, 'offline', name);
    }
  });

  test('detection looks on the search path only, in the order claude, codex, ollama', () => {
    const only = tempDir();
    try {
      stub(only.path, 'ollama', '');
      stub(only.path, 'codex', '');
      assert.deepEqual(detectTool(only.path), { tool: 'codex', path: join(only.path, 'codex') });
      stub(only.path, 'claude', '');
      assert.equal(detectTool(only.path)?.tool, 'claude');
      assert.equal(detectTool(`relative/dir:${join(only.path, 'missing')}`), null, 'relative entries are skipped');
      writeFileSync(join(only.path, 'notexec'), '');
      assert.equal(findExecutable('notexec', only.path), null);
      assert.equal(findExecutable('../claude', only.path), null);
      assert.equal(
        chooseResponder('auto', { workDir: join(only.path, 'w'), pathValue: only.path }).responder.name,
        'claude',
      );
      assert.equal(
        chooseResponder('ollama', { workDir: join(only.path, 'w'), pathValue: only.path }).responder.name,
        'ollama',
      );
      assert.throws(
        () => chooseResponder('claude', { workDir: join(only.path, 'w'), pathValue: '' }),
        /claude was not found/,
      );
    } finally {
      only.remove();
    }
  });

  test('toolArgs keeps the prompt one argument whatever it holds, after the options', () => {
    const prompt = 'a b\n--help; $(x)';
    for (const tool of ['claude', 'codex', 'ollama'] as const) {
      const args = toolArgs(tool, prompt, 'm');
      assert.equal(args.at(-1), prompt);
      assert.equal(args.filter((a) => a === prompt).length, 1);
    }
    assert.deepEqual(toolArgs('claude', prompt, ''), ['-p', '--tools', '', '--strict-mcp-config', '--', prompt]);
    assert.ok(!buildPrompt({ ...ctx, message: '--version' }).startsWith('-'));
  });
});

describe('the offline responder', () => {
  test('answers without any tool on the search path', async () => {
    const choice = chooseResponder('auto', { workDir: '/nonexistent', pathValue: '' });
    assert.equal(choice.responder.name, 'offline');
    const reply = await choice.responder.reply({ ...ctx, message: '你好' });
    assert.equal(reply.source, 'offline');
    assert.equal(reply.messages.length, 1);
  });

  test('is deterministic, knows some topics and speaks as the pet', async () => {
    const r = new OfflineResponder();
    const base = { ...ctx, history: [] };
    const ask = async (message: string, mood: ReplyContext['mood'] = 'neutral') =>
      (await r.reply({ ...base, message, mood })).messages[0]!;
    assert.equal(await ask('你好'), await ask('你好'), 'same conversation, same answer');
    assert.match(await ask('你叫什么名字'), /露米/);
    assert.match(await ask('我好饿'), /吃/);
    assert.match(await ask('晚安'), /休息|晚安|歇/);
    assert.doesNotMatch(await ask('this is it'), /你好呀|嗨/, "'hi' inside a word is no greeting");
    assert.match(await ask('今天怎么样', 'sleepy'), /困|zzz/);
    const answers = new Set(
      await Promise.all(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'].map((m) => ask(`随便聊聊${m}`))),
    );
    assert.ok(answers.size > 1, 'different messages get different answers');
  });
});

describe('cleaning tool output', () => {
  const cases: Array<[string, string, string[]]> = [
    ['plain', '你好呀！', ['你好呀！']],
    ['terminal colours and spinner redraws', '\x1b[?25l⠋ loading\r⠙ loading\r\x1b[1m好的\x1b[0m\n', ['好的']],
    ['reasoning block', '<think>\nlong reasoning\n</think>\n\n咕噜', ['咕噜']],
    ['unterminated reasoning', '咕噜<think>never ends', ['咕噜']],
    ['markdown', '## 标题\n- **加粗** 和 `代码`\n```js\nx = 1\n```', ['标题 加粗 和 代码 x = 1']],
    ['name label and quotes', '露米：“我在这儿。”', ['我在这儿。']],
    ['paragraphs, at most three', '一。\n\n二。\n\n三。\n\n四。', ['一。', '二。', '三。']],
    ['only noise', '\x1b[0m\r\n \n', []],
    ['control characters', 'a\x07b\x00c', ['abc']],
  ];
  for (const [label, raw, expected] of cases) {
    test(label, () => assert.deepEqual(cleanReply(raw, '露米'), expected));
  }

  test('a long answer is cut to pet size at a sentence end', () => {
    const long = '第一句话说得很长很长很长很长很长很长很长很长很长很长很长很长很长。'.repeat(10);
    const [part] = cleanReply(long);
    assert.ok(Array.from(part!).length <= 160);
    assert.ok(part!.endsWith('。'));
    const noStops = 'x'.repeat(500);
    const [cut] = cleanReply(noStops);
    assert.equal(Array.from(cut!).length, 160);
    assert.ok(cut!.endsWith('…'));
  });

  test('which ollama models take images', () => {
    assert.equal(ollamaReadsImages(SHOW_TEXT), false);
    assert.equal(ollamaReadsImages(SHOW_VISION), true);
    // "vision" elsewhere than among the capabilities is no capability.
    assert.equal(ollamaReadsImages('  Model\n    architecture   vision\n\n  Capabilities\n    completion\n'), false);
    assert.equal(ollamaReadsImages(''), false);
  });

  test('the model list of ollama', () => {
    assert.equal(firstNonEmptyModel('NAME ID SIZE\nmistral:7b x y\n'), 'mistral:7b');
    assert.equal(firstNonEmptyModel('NAME ID SIZE\n'), null);
    assert.equal(firstNonEmptyModel('NAME\n--evil x\n'), null);
  });
});
