// What the adopter setup screen shows and composes: tool labels, the preferred tool, the terminal
// command line that starts the local pet service, and how errors read on screen.
import { LOCAL_PORT } from '../service/constants';
import { redact } from '../service/redact';
import type { Binding } from '../service/types';

/** The official pages where the two tools are installed from. */
export const CLAUDE_CLI_DOWNLOAD_URL = 'https://docs.anthropic.com/en/docs/claude-code/setup';
export const OLLAMA_HOME_URL = 'https://ollama.com/';

const TOOL_LABELS: Record<string, string> = {
  claude: 'Claude CLI (Anthropic)',
  codex: 'Codex CLI (OpenAI)',
  ollama: 'Ollama (本地模型)',
};

export function toolLabel(name: string): string {
  return Object.hasOwn(TOOL_LABELS, name) ? TOOL_LABELS[name] : name;
}

/** "claude" when found, else "codex", else the first tool found; null when none was found. */
export function preferredTool(tools: readonly string[]): string | null {
  if (tools.includes('claude')) return 'claude';
  if (tools.includes('codex')) return 'codex';
  return tools[0] ?? null;
}

/** The answer of `detect_local_llm` as a list of names; anything but a list is a failed probe. */
export function toolsFrom(answer: unknown): string[] {
  if (!Array.isArray(answer)) throw new Error('本地环境检测没有给出工具列表');
  return answer.filter((t): t is string => typeof t === 'string' && t !== '');
}

// Characters that never need quoting in a POSIX shell word.
const PLAIN_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

/**
 * The value as one shell word. Plain ids and tokens stay as they are; anything else (the pet id
 * comes from the service) is single-quoted, so a pasted command line can only ever run the pet
 * service with these arguments.
 */
export function shellWord(value: string): string {
  if (PLAIN_WORD.test(value)) return value;
  return `'${value.replaceAll("'", `'\\''`)}'`;
}

export const TOKEN_MASK = '••••••••';

/**
 * How the token shows on screen: a fixed run of dots (its length says nothing) and, for a long
 * token, its last four characters so the user can tell two tokens apart.
 */
export function maskToken(token: string): string {
  return token.length >= 16 ? `${TOKEN_MASK}${token.slice(-4)}` : TOKEN_MASK;
}

/**
 * The command line that starts the local pet service for the bound pet. With `mask`, the token
 * is shown masked (for the screen); without, in full (for the clipboard only).
 */
export function composeCommandLine(binding: Pick<Binding, 'token' | 'active_pet_id'>, tools: readonly string[], { mask = false } = {}): string {
  const id = shellWord(String(binding.active_pet_id));
  const token = mask ? maskToken(binding.token) : shellWord(binding.token);
  const llm = preferredTool(tools) === 'ollama' ? ' --llm ollama' : '';
  return `npx @tidewisp/tidewisp-pet start --pet-id ${id} --token ${token}${llm} --port ${LOCAL_PORT}`;
}

/** A failure's text form: "Name: message" for an error object, else its text; never the token. */
export function errorText(err: unknown, secret?: string): string {
  const text = err instanceof Error ? `${err.name}: ${err.message}` : String(err);
  return redact(text, secret);
}
