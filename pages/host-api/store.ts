import { call } from './bridge';

/**
 * A named JSON store kept by the host as a file in the application's data directory
 * ("device.json", where the panel keeps the device id). Every change is on disk when its call
 * resolves; `save` writes again. Store names are plain file names (letters, digits, ".", "_", "-").
 */
export class Store {
  private constructor(readonly name: string) {}

  /** Opens the store, reading its file on first use. */
  static async load(name: string): Promise<Store> {
    await call('facility', 'store.load', { store: name });
    return new Store(name);
  }

  private op<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return call<T>('facility', `store.${operation}`, { store: this.name, ...args });
  }

  /** The value, or undefined when the key is absent (a stored null also reads as undefined). */
  get<T = unknown>(key: string): Promise<T | undefined> {
    return this.op<T | null>('get', { key }).then((v) => (v === null ? undefined : v));
  }
  set(key: string, value: unknown): Promise<void> {
    return this.op('set', { key, value: value === undefined ? null : value });
  }
  save(): Promise<void> {
    return this.op('save');
  }
}
