// Page side of the host bridge. Every call is one JSON envelope posted to the host's script
// message handler; the host answers with the result or rejects, and every rejection reaches the
// caller as one HostError with a code and the host's text.

import { BRIDGE, type EventPayloads, type HostEvent } from '../generated/contract';
import { HostError, hostErrorFrom } from './errors';

export type HostCallKind = 'command' | 'facility' | 'window' | 'event' | 'app';

/** One call to the host as posted (the host reads it as its `Envelope`). */
export interface HostCall {
  kind: HostCallKind;
  name: string;
  args: Record<string, unknown>;
}

export const HANDLER_NAME = BRIDGE.messageHandler;
export const RECEIVER_NAME = BRIDGE.eventReceiver;

interface HostHandler {
  postMessage(call: HostCall): Promise<unknown>;
}

interface HostGlobals {
  webkit?: { messageHandlers?: Record<string, HostHandler | undefined> };
  [BRIDGE.pageGlobals]?: { label?: string; serviceUrl?: string };
  [RECEIVER_NAME]?: (event: string, payload: unknown) => void;
}

const globals = globalThis as unknown as HostGlobals;

function handler(): HostHandler {
  const h = globals.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!h) throw new HostError('unavailable', 'host bridge unavailable');
  return h;
}

// What in `value` the engine cannot pass on as JSON: a post holding a function or a symbol is
// never delivered and its promise never settles, so such calls are refused here instead.
function unsendable(value: unknown, seen = new Set<object>()): string | null {
  const type = typeof value;
  if (type === 'function' || type === 'symbol' || type === 'bigint') return `a ${type}`;
  if (value === null || type !== 'object') return null;
  const object = value as object;
  if (seen.has(object)) return 'a cycle';
  seen.add(object);
  for (const item of Object.values(object)) {
    const found = unsendable(item, seen);
    if (found) return found;
  }
  seen.delete(object);
  return null;
}

// The secrets this page handed to or read from the credential store, so that nothing it reports
// to the host's log carries one (see pageErrors.ts).
const secrets = new Set<string>();
const MIN_SECRET_LENGTH = 6;

function remember(secret: unknown): void {
  if (typeof secret === 'string' && secret.length >= MIN_SECRET_LENGTH) secrets.add(secret);
}

/** `text` with every secret this page has handled replaced by "[redacted]". */
export function withoutSecrets(text: string): string {
  let out = text;
  for (const secret of secrets) out = out.split(secret).join('[redacted]');
  return out;
}

/** Sends one envelope; resolves with the host's answer, rejects with a HostError. */
export async function call<T = unknown>(
  kind: HostCallKind,
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const problem = unsendable(args);
  if (problem)
    throw new HostError(
      'bad_argument',
      `cannot send ${kind} "${name}": its arguments hold ${problem}, which is not JSON`,
    );
  const credential = kind === 'facility' && name.startsWith('credentials.');
  if (credential) remember(args.secret);
  try {
    const answer = (await handler().postMessage({ kind, name, args })) as T;
    if (credential) remember(answer);
    return answer;
  } catch (err) {
    throw hostErrorFrom(err);
  }
}

/** The label the host gave this page's window ("pet", "panel"), or "" outside the host. */
export function windowLabel(): string {
  return globals[BRIDGE.pageGlobals]?.label ?? '';
}

/** The pet service endpoint the application was built with, or "" outside the host. */
export function serviceUrl(): string {
  return globals[BRIDGE.pageGlobals]?.serviceUrl ?? '';
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let receiverInstalled = false;

function installReceiver(): void {
  if (receiverInstalled) return;
  receiverInstalled = true;
  globals[RECEIVER_NAME] = (event, payload) => {
    for (const fn of [...(listeners.get(event) ?? [])]) {
      try {
        fn(payload);
      } catch (err) {
        console.error('[host-api] event handler failed:', event, err);
      }
    }
  };
  // Events the host queued before this point are delivered after this call.
  void call('app', 'ready').catch(() => {});
}

/** Listens to a host event; resolves with a function that stops listening. */
export async function listen<E extends HostEvent>(
  event: E,
  fn: (payload: EventPayloads[E]) => void,
): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const wrapped: Listener = (p) => fn(p as EventPayloads[E]);
  set.add(wrapped);
  installReceiver();
  return () => {
    listeners.get(event)?.delete(wrapped);
  };
}

/** Sends an event to every window of the application, this one included. */
export async function emit<E extends HostEvent>(event: E, payload: EventPayloads[E]): Promise<void> {
  await call('event', 'emit', { event, payload });
}
