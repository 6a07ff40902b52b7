import { call } from './bridge';

/**
 * A named JSON store kept by the host as a file in the application's data directory
 * ("device.json"). Both windows share one store. Every change is on disk when its call
 * resolves; `save` writes again, `reload` reads the file again. Store names are plain file
 * names (letters, digits, ".", "_", "-").
 */
export class Store {
  private constructor(readonly name: string) {}

  /** Opens the store, reading its file on first use. */
  static async load(name: string): Promise<Store> {
    await call('facility', 'store.load', { store: name });
    return new Store(name);
  }

  /** The store when the host already has it open, else null. */
  static async get(name: string): Promise<Store | null> {
    const open = await call<boolean>('facility', 'store.get_store', { store: name });
    return open ? new Store(name) : null;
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
  has(key: string): Promise<boolean> { return this.op('has', { key }); }
  /** True when the key was there. */
  delete(key: string): Promise<boolean> { return this.op('delete', { key }); }
  clear(): Promise<void> { return this.op('clear'); }
  /** Stores have no defaults: a reset empties the store like clear. */
  reset(): Promise<void> { return this.op('reset'); }
  keys(): Promise<string[]> { return this.op('keys'); }
  values(): Promise<unknown[]> { return this.op('values'); }
  entries(): Promise<[string, unknown][]> { return this.op('entries'); }
  length(): Promise<number> { return this.op('length'); }
  reload(): Promise<void> { return this.op('reload'); }
  save(): Promise<void> { return this.op('save'); }
}
