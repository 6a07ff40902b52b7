// Every fixed value of the pet service client, defined once.
import { serviceUrl } from '../shell';

/** The pet service's production MCP endpoint, used when the host names none (outside the host). */
export const REMOTE_ENDPOINT = 'https://pets.tidewisp.com/mcp';

/**
 * The remote endpoint: the service URL the application was built with, as the host gives it.
 * Where every page's connection starts, and where the adopter setup returns after a failed switch.
 */
export function remoteEndpoint(): string {
  return serviceUrl() || REMOTE_ENDPOINT;
}

/** The service's adoption web page: "/adopt" at the origin of the remote endpoint. */
export function adoptionPageUrl(): string {
  return new URL('/adopt', remoteEndpoint()).href;
}

/** Port and endpoint of the local pet service of adopter mode. */
export const LOCAL_PORT = 18789;
export const LOCAL_ENDPOINT = `http://127.0.0.1:${LOCAL_PORT}/mcp`;

/** How this client names itself in the handshake. */
export const CLIENT_INFO = { name: 'tidewisp-pet-desktop', version: '0.1.0' } as const;

/** Every request, the handshake included, fails when no answer came within this time. */
export const REQUEST_TIMEOUT_MS = 60_000;

/** The resource holding the bound pet's current state. */
export const PET_STATE_URI = 'pet://current/state';

/** Page-storage key of the binding (everything but the token). */
export const BINDING_KEY = 'tidewisp_binding';

/** Credential-store entry that holds the account token. */
export const TOKEN_SECRET_NAME = 'tidewisp_token';

/** Host key-value store and key of the device id. */
export const DEVICE_STORE = 'device.json';
export const DEVICE_ID_KEY = 'device_id';
