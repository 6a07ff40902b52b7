// The adopter setup screen's state: the language-model tools found here, the command line that
// starts the local pet service, and moving the panel's connection to that service. The view
// renders what this holds.
import { check_local_tidewisp, detect_local_llm } from '../host-api';
import {
  LOCAL_ENDPOINT,
  LOCAL_PORT,
  moveToEndpointOf,
  remoteEndpoint,
  saveBinding,
  subscribeAndRead,
  switchEndpoint,
  withAdopterMode,
  type Binding,
  type PetState,
  UnprovenServiceError,
} from '../service';
import { composeCommandLine, errorText, toolsFrom, UnsafeCommandValue } from './adopter';

/** The command line to show and copy, or why there is none. */
export type CommandLine = { line: string; error?: undefined } | { line?: undefined; error: string };

/** What the screen says when the program on the local port did not prove it is the user's own. */
export function unprovenText(port: number): string {
  return `端口 ${port} 上的程序没有通过验证，不是你的本地宠物服务，登录信息没有发给它。请关闭占用该端口的程序，再在终端运行上方命令。`;
}

export type AdoptedListener = (binding: Binding, state: PetState | null) => void;

export class AdopterSetup {
  detecting = $state(true);
  tools = $state<string[]>([]);
  /** Set when the host's detection itself failed (not the same as "nothing found"). */
  detectFailure = $state('');
  connecting = $state(false);
  error = $state('');
  private destroyed = false;

  /** `binding` gives the bound pet whenever it is read; `onAdopted` hears of the switch. */
  constructor(
    private readonly binding: () => Binding,
    private readonly onAdopted: AdoptedListener,
  ) {}

  /** The command line, shown and copied alike (it holds no secret), or the reason there is none. */
  get command(): CommandLine {
    try {
      return { line: composeCommandLine(this.binding(), this.tools) };
    } catch (err) {
      if (err instanceof UnsafeCommandValue) return { error: err.message };
      throw err;
    }
  }

  /** The screen is gone: late answers change nothing it shows. */
  destroy(): void {
    this.destroyed = true;
  }

  detect = async (): Promise<void> => {
    this.detecting = true;
    this.detectFailure = '';
    try {
      const found = toolsFrom(await detect_local_llm());
      if (!this.destroyed) this.tools = found;
    } catch (err) {
      if (!this.destroyed) this.detectFailure = errorText(err);
    } finally {
      if (!this.destroyed) this.detecting = false;
    }
  };

  copyCommand = async (): Promise<void> => {
    try {
      const { line } = this.command;
      if (line !== undefined) await navigator.clipboard.writeText(line);
    } catch {
      // Nothing to tell: the command stays on screen to type by hand.
    }
  };

  connectLocalService = async (): Promise<void> => {
    if (this.connecting) return;
    const given = this.binding();
    this.connecting = true;
    this.error = '';
    try {
      let listening: unknown;
      try {
        listening = await check_local_tidewisp({ port: LOCAL_PORT });
      } catch (err) {
        this.error = `无法检测 127.0.0.1:${LOCAL_PORT}：${errorText(err)}`;
        return;
      }
      if (listening !== true) {
        this.error = `无法连接到 127.0.0.1:${LOCAL_PORT}，请先在终端运行上方命令`;
        return;
      }

      let adopted: { binding: Binding; state: PetState | null };
      try {
        const next = withAdopterMode(given, LOCAL_ENDPOINT);
        await moveToEndpointOf(next);
        const state = await subscribeAndRead(next);
        // Left before it was done: nothing is kept, the panel stays on the remote service.
        if (this.destroyed) throw new Error('cancelled');
        await saveBinding(next);
        adopted = { binding: next, state };
      } catch (err) {
        if (!this.destroyed) {
          this.error =
            err instanceof UnprovenServiceError
              ? unprovenText(LOCAL_PORT)
              : `连接成功但初始化失败：${errorText(err, given.token)}`;
        }
        await switchEndpoint(remoteEndpoint()).catch((e) =>
          console.error('[panel] switching back to the remote service failed:', e),
        );
        return;
      }
      // The stored binding is in adopter mode now: the controller follows even if this screen
      // was left meanwhile.
      this.onAdopted(adopted.binding, adopted.state);
    } finally {
      if (!this.destroyed) this.connecting = false;
    }
  };
}
