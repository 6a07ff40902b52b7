// Every fixed value of the pet service client, defined once.
import { serviceUrl } from '../host-api';
import {
  CLIENT_NAME,
  LOCAL_ENDPOINT as LOCAL,
  LOCAL_PORT as PORT,
  SERVICE_URL,
  STATE_URI,
  VERSION,
} from '../generated/contract';

/**
 * The remote endpoint: the service URL the application was built with, as the host gives it
 * (outside the host, the production endpoint).
 * Where every page's connection starts, and where the adopter setup returns after a failed switch.
 */
export function remoteEndpoint(): string {
  return serviceUrl() || SERVICE_URL;
}

/** The service's adoption web page: "/adopt" at the origin of the remote endpoint. */
export function adoptionPageUrl(): string {
  return new URL('/adopt', remoteEndpoint()).href;
}

/** Port and endpoint of the local pet service of adopter mode. */
export const LOCAL_PORT = PORT;
export const LOCAL_ENDPOINT = LOCAL;

/** How this client names itself in the handshake. */
export const CLIENT_INFO = { name: CLIENT_NAME, version: VERSION } as const;

/** Every request, the handshake included, fails when no answer came within this time. */
export const REQUEST_TIMEOUT_MS = 60_000;

/** The resource holding the bound pet's current state. */
export { STATE_URI };

/** Page-storage key of the binding (everything but the token). */
export const BINDING_KEY = 'tidewisp_binding';

/** Credential-store entry that holds the account token. */
export const TOKEN_SECRET_NAME = 'tidewisp_token';

/** Host key-value store and key of the device id. */
export const DEVICE_STORE = 'device.json';
export const DEVICE_ID_KEY = 'device_id';
