import { call } from './bridge';

/**
 * Secrets of this application in the system credential store (the Secret Service: GNOME Keyring,
 * KWallet), by entry name. A call the store cannot serve fails with
 * "credentials.<set|get|delete>: [<code>] <text> (<detail>)", e.g. "[unavailable] no credential
 * store is available (...)"; `credentialProblem` reads the code. Nothing is ever kept elsewhere.
 * Error texts never contain the secret.
 */
export function setSecret(name: string, secret: string): Promise<void> {
  return call('facility', 'credentials.set', { name, secret });
}

/** The stored secret, or null when there is none. */
export function getSecret(name: string): Promise<string | null> {
  return call('facility', 'credentials.get', { name });
}

/** Removes the secret; removing one that is not there is no error. */
export function deleteSecret(name: string): Promise<void> {
  return call('facility', 'credentials.delete', { name });
}
