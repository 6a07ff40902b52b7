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

/** A pet id that is safe to paste as it is: letters, digits, ".", "_", "-", not starting with "-". */
export const PET_ID_FORM = /^[A-Za-z0-9._][A-Za-z0-9._-]{0,127}$/;
// C0 and C1 control characters: none may reach what the user sees or pastes.
// eslint-disable-next-line no-control-regex -- control characters are what this looks for
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** What the adopter screen says instead of a command line that would not be safe to paste. */
export const UNSAFE_PET_ID_TEXT =
  '宠物编号含有不能放进终端命令的字符（只允许字母、数字、"."、"_"、"-"，且不能以"-"开头），无法生成启动命令。';
export const UNSAFE_VALUE_TEXT = '启动命令的参数不符合要求，无法生成启动命令。';

/** A value from outside that may not go into the command line; `message` is the screen's text. */
export class UnsafeCommandValue extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UnsafeCommandValue';
  }
}

function petIdWord(id: unknown): string {
  const text = typeof id === 'number' && Number.isSafeInteger(id) && id >= 0 ? String(id) : id;
  if (typeof text !== 'string' || !PET_ID_FORM.test(text)) throw new UnsafeCommandValue(UNSAFE_PET_ID_TEXT);
  return text;
}

function portWord(port: unknown): string {
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535)
    throw new UnsafeCommandValue(UNSAFE_VALUE_TEXT);
  return String(port);
}

/**
 * The command line that starts the local pet service for the bound pet. It carries no token:
 * the service reads it from the keyring itself. Every value in it comes from outside (the pet id
 * from the service, the tool from the host) and is checked against a strict form, so what the
 * user pastes is exactly what the screen shows; a value outside its form fails with
 * UnsafeCommandValue instead.
 */
export function composeCommandLine(
  binding: Pick<Binding, 'active_pet_id'>,
  tools: readonly string[],
  port: number = LOCAL_PORT,
): string {
  const id = petIdWord(binding.active_pet_id);
  // The host's tool names never go in as they are: only the fixed word "ollama".
  const llm = preferredTool(tools) === 'ollama' ? 'ollama' : null;
  const line = `npx @tidewisp/tidewisp-pet start --pet-id ${id}${llm ? ` --llm ${llm}` : ''} --port ${portWord(port)}`;
  if (CONTROL.test(line)) throw new UnsafeCommandValue(UNSAFE_VALUE_TEXT);
  return line;
}

/** A failure's text form: "Name: message" for an error object, else its text; never the token. */
export function errorText(err: unknown, secret?: string): string {
  const text = err instanceof Error ? `${err.name}: ${err.message}` : String(err);
  return redact(text, secret);
}
