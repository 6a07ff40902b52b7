import { mkdirSync } from 'node:fs';
import { firstNonEmptyModel, ollamaReadsImages } from './ollama.js';
import { OfflineResponder } from './offline.js';
import { runProgram, type RunResult } from './run.js';
import { cleanReply } from './trim.js';
import type { Reply, ReplyContext, Responder } from './types.js';
import { findExecutable } from './which.js';
import { LOCAL_MODEL_TOOLS, type LocalModelTool } from '../generated/contract.js';

export const LLM_TOOLS = LOCAL_MODEL_TOOLS;
export type LlmTool = LocalModelTool;
export type LlmChoice = LlmTool | 'auto' | 'none';

/** Below the desktop client's 60 s request limit, with room for the rest of the answer. */
export const DEFAULT_LLM_TIMEOUT_MS = 45_000;
export const DEFAULT_OLLAMA_MODEL = 'llama3.2';
/** Language-model processes running at once; further chats wait (within their time limit). */
const MAX_CONCURRENT_RUNS = 2;

const MOOD_WORDS: Record<string, string> = {
  neutral: '平静',
  happy: '开心',
  grumpy: '有点小脾气',
  sleepy: '困倦',
  excited: '兴奋',
};

/**
 * The one text handed to the tool. It starts with the persona, never with the user's words,
 * so nothing the user types can be read by the tool as an option of its command line.
 */
export function buildPrompt(ctx: ReplyContext): string {
  const lines = [
    ctx.persona,
    `你现在的心情：${MOOD_WORDS[ctx.mood] ?? '平静'}。`,
    '请用简体中文、以宠物的口吻回复主人，一到两句话，不超过六十个字，不要使用 Markdown，不要解释你自己是AI。',
  ];
  if (ctx.history.length) {
    lines.push('最近的对话：');
    for (const turn of ctx.history) lines.push(`${turn.role === 'user' ? '主人' : ctx.petName}：${turn.text}`);
  }
  lines.push(`主人：${ctx.message}`, `${ctx.petName}：`);
  return lines.join('\n');
}

/**
 * The exact argument list of each tool, the prompt always one argument of its own (after "--"
 * where the tool reads options). Each tool runs with no tools of its own, so the model can only
 * answer in text: the chat text may not be the user's own, and the tool runs as the user.
 * - claude: `--tools ""` removes every built-in tool (Bash, Read, Edit, WebFetch, ...) and
 *   `--strict-mcp-config` without `--mcp-config` loads no MCP server from any configuration.
 * - codex: the shell, background terminal, image viewer and web search features off
 *   (`-c features.<name>=false`, what `--disable <name>` stands for), web search "disabled",
 *   no MCP servers, and the read-only sandbox for whatever is left.
 * - ollama: `run` sends the prompt to the model without tools; a model that takes images is
 *   not used at all (see `ollamaReadsImages`).
 */
export const CLAUDE_NO_TOOLS = ['--tools', '', '--strict-mcp-config'] as const;
export const CODEX_NO_TOOLS = [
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
] as const;

export function toolArgs(tool: LlmTool, prompt: string, model: string): string[] {
  switch (tool) {
    case 'claude':
      return ['-p', ...CLAUDE_NO_TOOLS, '--', prompt];
    case 'codex':
      return ['exec', '--skip-git-repo-check', ...CODEX_NO_TOOLS, '--', prompt];
    case 'ollama':
      return ['run', model, prompt];
  }
}

/** First of claude, codex, ollama found on the search path. */
export function detectTool(pathValue?: string): { tool: LlmTool; path: string } | null {
  for (const tool of LLM_TOOLS) {
    const path = findExecutable(tool, pathValue);
    if (path) return { tool, path };
  }
  return null;
}

class Gate {
  private active = 0;
  private waiting: Array<() => void> = [];
  constructor(private readonly limit: number) {}
  /** Resolves with a release function, or with null if no slot frees up before `deadline`. */
  async enter(deadline: number): Promise<(() => void) | null> {
    if (this.active < this.limit) {
      this.active++;
      return () => this.leave();
    }
    return new Promise((resolve) => {
      const wake = () => {
        clearTimeout(timer);
        this.active++;
        resolve(() => this.leave());
      };
      const timer = setTimeout(
        () => {
          this.waiting = this.waiting.filter((w) => w !== wake);
          resolve(null);
        },
        Math.max(0, deadline - Date.now()),
      );
      this.waiting.push(wake);
    });
  }
  private leave(): void {
    this.active--;
    this.waiting.shift()?.();
  }
}

export interface CliResponderOptions {
  tool: LlmTool;
  path: string;
  timeoutMs?: number;
  model?: string;
  /** Working directory for the tool: an empty directory of the service's own. */
  workDir: string;
  log?: (line: string) => void;
}

/**
 * Replies from a language-model command-line tool. The tool is started directly (no shell),
 * with the prompt as one argument, in an empty working directory, and stopped at the time
 * limit. Whatever goes wrong, the chat still gets an answer from the offline responder.
 */
export class CliResponder implements Responder {
  readonly name: string;
  private readonly timeoutMs: number;
  private readonly gate = new Gate(MAX_CONCURRENT_RUNS);
  private readonly fallback = new OfflineResponder();
  private model: string | undefined;
  private log: (line: string) => void;

  constructor(private readonly opts: CliResponderOptions) {
    this.name = opts.tool;
    this.timeoutMs = opts.timeoutMs ?? DEFAULT_LLM_TIMEOUT_MS;
    this.model = opts.model;
    this.log = opts.log ?? ((line) => process.stderr.write(line + '\n'));
    mkdirSync(opts.workDir, { recursive: true, mode: 0o700 });
  }

  async reply(ctx: ReplyContext, signal?: AbortSignal): Promise<Reply> {
    const deadline = Date.now() + this.timeoutMs;
    const release = await this.gate.enter(deadline);
    if (!release) {
      this.log(`${this.name}: busy, answering offline`);
      return this.fallback.reply(ctx);
    }
    try {
      const model = this.opts.tool === 'ollama' ? await this.ollamaModel(deadline) : '';
      if (this.opts.tool === 'ollama' && (await this.ollamaTakesImages(model, deadline))) {
        this.log(
          `ollama: model ${model} takes images, and \`ollama run\` would read image files named in the chat; answering offline`,
        );
        return this.fallback.reply(ctx);
      }
      const left = deadline - Date.now();
      if (left <= 0) return this.fallback.reply(ctx);
      const result = await this.run(toolArgs(this.opts.tool, buildPrompt(ctx), model), left, signal);
      const messages = result.code === 0 && !result.timedOut ? cleanReply(result.stdout, ctx.petName) : [];
      if (messages.length) return { messages, source: this.name };
      this.log(`${this.name}: ${describeFailure(result)}; answering offline`);
      return this.fallback.reply(ctx);
    } finally {
      release();
    }
  }

  private run(args: string[], timeoutMs: number, signal?: AbortSignal): Promise<RunResult> {
    return runProgram(this.opts.path, args, { timeoutMs, cwd: this.opts.workDir, signal });
  }

  /**
   * Whether the model takes images (`ollama show` lists the capability "vision"): for such a
   * model `ollama run` reads every image file whose path stands in the prompt and hands it to
   * the model, and no switch turns that off. Asked once per model; a failed question counts as yes.
   */
  private readonly imageModels = new Map<string, boolean>();
  private async ollamaTakesImages(model: string, deadline: number): Promise<boolean> {
    const known = this.imageModels.get(model);
    if (known !== undefined) return known;
    const shown = await this.run(['show', model], Math.min(10_000, Math.max(1, deadline - Date.now())));
    if (shown.code !== 0 || shown.timedOut) return true;
    const reads = ollamaReadsImages(shown.stdout);
    this.imageModels.set(model, reads);
    return reads;
  }

  /** The model named on the command line, else the first one ollama has installed. */
  private async ollamaModel(deadline: number): Promise<string> {
    if (this.model) return this.model;
    const listed = await this.run(['list'], Math.min(10_000, Math.max(1, deadline - Date.now())));
    const found = listed.code === 0 ? firstNonEmptyModel(listed.stdout) : null;
    if (found) this.model = found;
    return found ?? DEFAULT_OLLAMA_MODEL;
  }
}

function describeFailure(r: RunResult): string {
  if (r.error) return `could not start (${r.error})`;
  if (r.signal && !r.timedOut) return `stopped (${r.signal})`;
  if (r.timedOut) return 'no answer within the time limit';
  if (r.code !== 0) return `exited with ${r.code ?? r.signal}`;
  return 'no usable output';
}

export interface ResponderChoice {
  responder: Responder;
  /** What was chosen, for the start-up message. */
  description: string;
}

/** Picks the responder for `--llm`: a named tool (must be installed), the first found, or none. */
export function chooseResponder(
  choice: LlmChoice,
  opts: { workDir: string; timeoutMs?: number; model?: string; pathValue?: string; log?: (l: string) => void },
): ResponderChoice {
  if (choice === 'none') return { responder: new OfflineResponder(), description: 'built-in offline responder' };
  const found =
    choice === 'auto'
      ? detectTool(opts.pathValue)
      : (() => {
          const path = findExecutable(choice, opts.pathValue);
          return path ? { tool: choice, path } : null;
        })();
  if (!found) {
    if (choice !== 'auto') throw new Error(`${choice} was not found on the search path (PATH)`);
    return {
      responder: new OfflineResponder(),
      description: 'built-in offline responder (no claude, codex or ollama found)',
    };
  }
  return {
    responder: new CliResponder({
      ...found,
      workDir: opts.workDir,
      timeoutMs: opts.timeoutMs,
      model: opts.model,
      log: opts.log,
    }),
    description: `${found.tool} (${found.path})`,
  };
}
