import { call } from './bridge';

/** Calls one of the host's own commands by name. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>('command', command, args);
}
