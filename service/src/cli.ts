import { join } from 'node:path';
import { parseArgs, type ParseArgsConfig } from 'node:util';
import { chooseResponder, type LlmChoice } from './llm/cli.js';
import { isLoopback } from './guard.js';
import { resolveDataDir } from './paths.js';
import { tokenFromKeyring, tokenFromStdin } from './keyring.js';
import { DEFAULT_ADOPTER_PORT, DEFAULT_SERVE_PORT, startService, type RunningService } from './server.js';
import { SERVER_VERSION } from './mcp.js';

const PROG = 'tidewisp-pet';
const LLM_CHOICES = ['auto', 'claude', 'codex', 'ollama', 'none'] as const;

const MAIN_HELP = `Usage: ${PROG} <command> [options]

The tidewisp reference pet service: an MCP server (Streamable HTTP) for the desktop pet.

Commands:
  serve     run the whole service (sign-in, accounts, pets, chat) on this computer
  start     adopter mode: serve one pet for the signed-in account on 127.0.0.1

Run '${PROG} <command> --help' for the options of a command.
`;

const SERVE_HELP = `Usage: ${PROG} serve [options]

Runs the whole pet service at http://HOST:PORT/mcp.

Options:
  --port PORT             TCP port (default ${DEFAULT_SERVE_PORT}; 0 picks a free one)
  --host HOST             address to listen on (default 127.0.0.1, loopback only)
  --data DIR              data directory (default $XDG_DATA_HOME/tidewisp-pet-service,
                          else ~/.local/share/tidewisp-pet-service)
  --llm TOOL              who writes the pet's replies: auto (default: claude, codex or
                          ollama, whichever is installed), claude, codex, ollama, or none
                          (the built-in offline responder)
  --model NAME            model for ollama (default: the first installed one)
  --auto-approve SECONDS  approve every sign-in as user "demo" this many seconds after
                          it was created (for demos)
  -h, --help              show this help
`;

const START_HELP = `Usage: ${PROG} start --pet-id ID [options]

Adopter mode: serves the pet ID at http://127.0.0.1:PORT/mcp for the account signed in to the
desktop pet, creating the pet on this computer if it is new. The account's token is read from
the keyring, where the desktop pet keeps it (with libsecret's secret-tool).

Options:
  --pet-id ID     the pet to look after (required)
  --token-stdin   read the token from the first line of standard input instead
  --token TOKEN   the token as an argument (kept for old command lines: every user of this
                  computer can read it in the process list while the shell starts the
                  program, and it stays in the shell's history; prefer the keyring)
  --llm TOOL      claude, codex, ollama, none, or auto (default: claude, then codex,
                  then ollama, whichever is installed)
  --model NAME    model for ollama (default: the first installed one)
  --port PORT     TCP port (default ${DEFAULT_ADOPTER_PORT})
  --data DIR      data directory (default as for serve)
  -h, --help      show this help
`;

export class UsageError extends Error {}

type Out = { stdout: (s: string) => void; stderr: (s: string) => void };

const common = {
  help: { type: 'boolean', short: 'h' },
  port: { type: 'string' },
  data: { type: 'string' },
  llm: { type: 'string' },
  model: { type: 'string' },
} satisfies ParseArgsConfig['options'];

function parse<O extends NonNullable<ParseArgsConfig['options']>>(args: string[], options: O) {
  try {
    return parseArgs({ args, options, strict: true, allowPositionals: false }).values;
  } catch (e) {
    throw new UsageError(e instanceof Error ? e.message.replace(/\. To specify a positional.*$/s, '') : String(e));
  }
}

function portOf(value: string | undefined, fallback: number): number {
  if (value === undefined) return fallback;
  if (!/^\d{1,5}$/.test(value) || Number(value) > 65535)
    throw new UsageError(`--port must be a number from 0 to 65535, not "${value}"`);
  return Number(value);
}

function llmOf(value: string | undefined): LlmChoice {
  if (value === undefined) return 'auto';
  if (!(LLM_CHOICES as readonly string[]).includes(value)) {
    throw new UsageError(`--llm must be one of ${LLM_CHOICES.join(', ')}, not "${value}"`);
  }
  return value as LlmChoice;
}

function nonEmpty(name: string, value: string | undefined, max: number): string | undefined {
  if (value === undefined) return undefined;
  if (value.trim() === '' || value.length > max || /[\x00-\x1f\x7f]/.test(value)) {
    throw new UsageError(`${name} must be 1 to ${max} printable characters`);
  }
  return value;
}

export interface ParsedCommand {
  command: 'serve' | 'start' | 'help' | 'version';
  help?: string;
  host: string;
  port: number;
  dataDir?: string;
  llm: LlmChoice;
  model?: string;
  autoApproveSeconds?: number;
  petId?: string;
  /** Where `start` takes the token from; the token itself only when given as an argument. */
  tokenSource?: 'argument' | 'stdin' | 'keyring';
  token?: string;
}

/** Reads the command line; throws UsageError with a message for people. */
export function parseCommandLine(argv: string[]): ParsedCommand {
  const [command, ...rest] = argv;
  const base = { host: '127.0.0.1', port: DEFAULT_SERVE_PORT, llm: 'auto' as LlmChoice };
  if (command === undefined) throw new UsageError('a command is required (serve or start)');
  if (command === '-h' || command === '--help' || command === 'help')
    return { ...base, command: 'help', help: MAIN_HELP };
  if (command === '--version' || command === '-V') return { ...base, command: 'version' };
  if (command === 'serve') {
    const v = parse(rest, { ...common, host: { type: 'string' }, 'auto-approve': { type: 'string' } });
    if (v.help) return { ...base, command: 'help', help: SERVE_HELP };
    let autoApproveSeconds: number | undefined;
    if (v['auto-approve'] !== undefined) {
      const raw = v['auto-approve'];
      if (!/^\d+(\.\d+)?$/.test(raw) || Number(raw) > 86_400) {
        throw new UsageError(`--auto-approve must be a number of seconds from 0 to 86400, not "${raw}"`);
      }
      autoApproveSeconds = Number(raw);
    }
    return {
      command: 'serve',
      host: nonEmpty('--host', v.host, 255) ?? '127.0.0.1',
      port: portOf(v.port, DEFAULT_SERVE_PORT),
      dataDir: nonEmpty('--data', v.data, 4096),
      llm: llmOf(v.llm),
      model: nonEmpty('--model', v.model, 200),
      autoApproveSeconds,
    };
  }
  if (command === 'start') {
    const v = parse(rest, {
      ...common,
      'pet-id': { type: 'string' },
      token: { type: 'string' },
      'token-stdin': { type: 'boolean' },
    });
    if (v.help) return { ...base, command: 'help', help: START_HELP };
    const petId = nonEmpty('--pet-id', v['pet-id'], 128);
    const token = nonEmpty('--token', v.token, 512);
    if (!petId) throw new UsageError('--pet-id ID is required');
    if (token && v['token-stdin']) throw new UsageError('--token and --token-stdin cannot be used together');
    return {
      command: 'start',
      host: '127.0.0.1',
      port: portOf(v.port, DEFAULT_ADOPTER_PORT),
      dataDir: nonEmpty('--data', v.data, 4096),
      llm: llmOf(v.llm),
      model: nonEmpty('--model', v.model, 200),
      petId,
      tokenSource: token ? 'argument' : v['token-stdin'] ? 'stdin' : 'keyring',
      token,
    };
  }
  throw new UsageError(`unknown command "${command}" (expected serve or start)`);
}

/**
 * Tools named in TIDEWISP_PET_REFUSE_TOOLS (comma-separated) answer every call with a refusal
 * (isError): a switch for testing how clients take a refusal, not for normal use.
 */
export function refusedForTests(env: NodeJS.ProcessEnv): ReadonlySet<string> | undefined {
  const names = (env.TIDEWISP_PET_REFUSE_TOOLS ?? '')
    .split(',')
    .map((n) => n.trim())
    .filter(Boolean);
  return names.length > 0 ? new Set(names) : undefined;
}

function usageHint(argv: string[]): string {
  const cmd = argv[0] === 'serve' || argv[0] === 'start' ? ` ${argv[0]}` : '';
  return `Try '${PROG}${cmd} --help'.`;
}

export interface TokenSources {
  keyring: () => Promise<string>;
  stdin: () => Promise<string>;
}

const defaultTokenSources: TokenSources = { keyring: () => tokenFromKeyring(), stdin: () => tokenFromStdin() };

/** The token of `start`, from where the command line says; a failure is a message for people. */
async function startToken(cmd: ParsedCommand, sources: TokenSources, log: (line: string) => void): Promise<string> {
  if (cmd.tokenSource === 'argument') {
    // Readable by every user in /proc/PID/cmdline: overwrite this process's arguments at once.
    if (process.argv.some((a) => a.includes(cmd.token!))) process.title = `${PROG} start`;
    log(
      'warning: --token puts the token on the command line, where other users of this computer can read it; leave it out and the token is read from the keyring',
    );
    return cmd.token!;
  }
  const token = cmd.tokenSource === 'stdin' ? await sources.stdin() : await sources.keyring();
  if (token.length > 512 || /[\x00-\x1f\x7f]/.test(token))
    throw new Error('the token read is not a token (too long or with control characters)');
  return token;
}

/** Runs the program; resolves with the exit status when it should end, or with the running service. */
export async function main(
  argv: string[],
  out: Out = {
    stdout: (s) => process.stdout.write(s),
    stderr: (s) => process.stderr.write(s),
  },
  /** Runs once the service listens, before the ready line is printed (signal handlers go here). */
  onStarted: (service: RunningService) => void = () => {},
  tokenSources: TokenSources = defaultTokenSources,
): Promise<number | RunningService> {
  let cmd: ParsedCommand;
  try {
    cmd = parseCommandLine(argv);
  } catch (e) {
    if (e instanceof UsageError) {
      out.stderr(`${PROG}: ${e.message}\n${usageHint(argv)}\n`);
      return 2;
    }
    throw e;
  }
  if (cmd.command === 'help') {
    out.stdout(cmd.help!);
    return 0;
  }
  if (cmd.command === 'version') {
    out.stdout(`${PROG} ${SERVER_VERSION}\n`);
    return 0;
  }

  const dataDir = resolveDataDir(cmd.dataDir);
  const log = (line: string) => out.stderr(`${PROG}: ${line}\n`);
  let choice;
  try {
    choice = chooseResponder(cmd.llm, { workDir: join(dataDir, 'llm-work'), model: cmd.model, log });
  } catch (e) {
    out.stderr(`${PROG}: ${e instanceof Error ? e.message : String(e)}\n`);
    return 1;
  }

  let localToken: string | undefined;
  if (cmd.command === 'start') {
    try {
      localToken = await startToken(cmd, tokenSources, log);
    } catch (e) {
      out.stderr(`${PROG}: cannot start: ${e instanceof Error ? e.message : String(e)}\n`);
      return 1;
    }
  }

  let service: RunningService;
  try {
    service = await startService({
      host: cmd.host,
      port: cmd.port,
      dataDir,
      mode: cmd.command === 'start' ? 'adopter' : 'serve',
      responder: choice.responder,
      autoApproveSeconds: cmd.autoApproveSeconds,
      log,
      refuseTools: refusedForTests(process.env),
      localToken,
    });
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    const why =
      code === 'EADDRINUSE'
        ? `${cmd.host}:${cmd.port} is already in use (is another tidewisp-pet running?)`
        : code === 'EADDRNOTAVAIL'
          ? `${cmd.host} is not an address of this computer`
          : e instanceof Error
            ? e.message
            : String(e);
    out.stderr(`${PROG}: cannot start: ${why}\n`);
    return 1;
  }
  if (cmd.command === 'start') service.pets.ensureLocalPet(localToken!, cmd.petId!);
  log(`data in ${dataDir}`);
  log(`replies from ${choice.description}`);
  if (cmd.command === 'start') log(`adopter mode: looking after pet ${JSON.stringify(cmd.petId)}`);
  if (!isLoopback(cmd.host)) {
    log(
      `warning: listening on ${cmd.host}, beyond this computer; anyone who can reach it can sign in under any user name`,
    );
  }
  onStarted(service);
  out.stdout(`${PROG} listening on ${service.url}\n`);
  return service;
}
