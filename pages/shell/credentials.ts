import { call } from './bridge';

/** Secrets of this application in the system credential store, by entry name. */
export function setSecret(name: string, secret: string): Promise<void> {
  return call('facility', 'credentials.set', { name, secret });
}

/** The stored secret, or null when there is none. */
export function getSecret(name: string): Promise<string | null> {
  return call('facility', 'credentials.get', { name });
}

export function deleteSecret(name: string): Promise<void> {
  return call('facility', 'credentials.delete', { name });
}
