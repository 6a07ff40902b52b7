// The pet service client as the pages use it. The functions below act on this page's own
// connection; the catalogue's operations take another ServiceSession as their last argument.
import { pageSession, type ReconnectListener, type StateListener } from './session';

export { ServiceSession, pageSession, isUnreachable } from './session';
export type { StateListener, ReconnectListener } from './session';
export * from './operations';
export * from './binding';
export * from './constants';
export * from './sharedState';
export * from './petStateFeed';
export { redact } from './redact';
export { UnprovenServiceError } from './localProof';
export type * from './types';

export function switchEndpoint(url: string): Promise<void> {
  return pageSession.switchEndpoint(url);
}

export function closeSession(): Promise<void> {
  return pageSession.closeSession();
}

export function setStateListener(listener: StateListener | null): void {
  pageSession.setStateListener(listener);
}

/** Called after the service forgot this page's session and a new one was made: subscribe again. */
export function setReconnectListener(listener: ReconnectListener | null): void {
  pageSession.setReconnectListener(listener);
}
