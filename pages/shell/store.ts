import { call } from './bridge';

/** A named JSON store kept by the host in the application's data directory. */
export class Store {
  private constructor(readonly name: string) {}

  static async load(name: string): Promise<Store> {
    await call('facility', 'store.load', { store: name });
    return new Store(name);
  }

  private op<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return call<T>('facility', `store.${operation}`, { store: this.name, ...args });
  }

  get<T = unknown>(key: string): Promise<T | undefined> {
    return this.op<T | null>('get', { key }).then((v) => (v === null ? undefined : v));
  }
  set(key: string, value: unknown): Promise<void> { return this.op('set', { key, value }); }
  has(key: string): Promise<boolean> { return this.op('has', { key }); }
  delete(key: string): Promise<boolean> { return this.op('delete', { key }); }
  clear(): Promise<void> { return this.op('clear'); }
  reset(): Promise<void> { return this.op('reset'); }
  keys(): Promise<string[]> { return this.op('keys'); }
  values(): Promise<unknown[]> { return this.op('values'); }
  entries(): Promise<[string, unknown][]> { return this.op('entries'); }
  length(): Promise<number> { return this.op('length'); }
  reload(): Promise<void> { return this.op('reload'); }
  save(): Promise<void> { return this.op('save'); }
}
