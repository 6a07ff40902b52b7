// The pet page's life: it keeps the shown pet state fresh from the pet service (at start, on
// every binding change the panel announces, on pushed state, after a reconnection and every
// 5000 ms), shows at once a state of its pet that the panel obtained, places the window at start
// before anything reaches the service, and brings it back when a monitor change leaves it off
// every screen. The binding is held in memory and read again only when the panel announces a
// change: the token's store is a round trip over the session bus.
import { listen } from '../shell';
import { EVENTS, type HostEvent } from '../generated/contract';
import {
  BINDING_KEY,
  LOCAL_ENDPOINT,
  PET_STATE_EVENT,
  loadBinding,
  pageSession,
  pet_subscribe,
  readPetState,
  remoteEndpoint,
  setReconnectListener,
  setStateListener,
  sharedStateOf,
  switchEndpoint,
  type Binding,
  type PetState,
} from '../service';
import { followMonitorChanges, placePetWindow } from './placement';

/** How often the shown state is read again. */
export const REFRESH_MS = 5000;

/** The event the panel sends to every window when the binding has changed. */
export const BINDING_UPDATED = EVENTS.binding_updated;

export interface PetPageHandle {
  /** Settles when start-up (window placement, first read) has finished. */
  readonly started: Promise<void>;
  /** Stops the refresh timer and the binding listener. */
  stop(): void;
}

/** The endpoint a binding's pet lives at: the local service in adopter mode, else the remote one. */
export function endpointOf(binding: Binding): string {
  if (binding.mode !== 'adopter') return remoteEndpoint();
  return typeof binding.local_url === 'string' && binding.local_url !== '' ? binding.local_url : LOCAL_ENDPOINT;
}

function hasStoredRecord(): boolean {
  try {
    return globalThis.localStorage.getItem(BINDING_KEY) !== null;
  } catch {
    return false;
  }
}

/** What a subscription is for: a new value of this means subscribing again. */
function subscriptionKey(binding: Binding): string {
  return JSON.stringify([endpointOf(binding), binding.token, binding.active_pet_id]);
}

/**
 * Starts the page; `show` receives every new shown state (null: the pet's defaults).
 * Start-up runs in this order: window placement, state listener, binding listener,
 * subscribe-and-read, refresh timer.
 */
export function startPetPage(show: (state: PetState | null) => void): PetPageHandle {
  let stopped = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  const unlisten: (() => void)[] = [];

  // The latest binding read; null: none (pushed state of an unlinked pet is not shown).
  let held: Binding | null = null;
  // The subscription that last succeeded on this page's connection.
  let subscribed: string | null = null;
  // Subscribe-and-read runs one at a time, newest request last; each request, and each
  // finished run, moves the epoch on, so a tick that overlapped one knows its answer is stale.
  let queue: Promise<void> = Promise.resolve();
  let requested = 0;
  let epoch = 0;
  let subscribing = 0;

  async function doSubscribeAndRead(ticket: number): Promise<void> {
    const binding = await loadBinding();
    if (ticket !== requested) return; // a newer request follows and decides
    held = binding;
    if (!binding) {
      show(null);
      return;
    }
    const key = subscriptionKey(binding);
    try {
      const endpoint = endpointOf(binding);
      if (pageSession.currentEndpoint !== endpoint) {
        subscribed = null;
        await switchEndpoint(endpoint);
      }
      await pet_subscribe({ token: binding.token, pet_id: binding.active_pet_id });
      subscribed = key;
    } catch (err) {
      console.error('[pet] subscribe/read failed:', err);
      return;
    }
    const state = await readPetState();
    if (ticket === requested) show(state);
  }

  function subscribeAndRead(): Promise<void> {
    const ticket = ++requested;
    epoch++;
    const run = queue.then(async () => {
      if (ticket !== requested) return;
      subscribing++;
      try {
        await doSubscribeAndRead(ticket);
      } finally {
        subscribing--;
        epoch++;
      }
    });
    queue = run.catch(() => undefined);
    return run;
  }

  async function tick(): Promise<void> {
    if (subscribing > 0) return; // its own read is on the way
    const seen = epoch;
    const binding = held;
    if (!binding) {
      // A stored binding whose token could not be read (the keyring was locked, say): try again.
      if (hasStoredRecord()) await subscribeAndRead();
      return;
    }
    // The last subscription failed.
    if (subscriptionKey(binding) !== subscribed) {
      await subscribeAndRead();
      return;
    }
    const state = await readPetState();
    if (state && seen === epoch && held) show(state);
  }

  // A state the panel obtained, shown when it is of this page's pet on this page's service.
  function shared(payload: unknown): void {
    if (!held || subscribing > 0) return;
    const state = sharedStateOf(payload, endpointOf(held), held.active_pet_id);
    if (state) show(state);
  }

  async function listenTo(event: HostEvent, fn: (payload: unknown) => void): Promise<void> {
    try {
      const stop = await listen(event, fn);
      if (stopped) stop();
      else unlisten.push(stop);
    } catch (err) {
      console.error(`[pet] listening to ${event} failed:`, err);
    }
  }

  async function start(): Promise<void> {
    // The window goes to its place first: a slow or silent service must not keep it waiting.
    await placePetWindow();
    if (stopped) return;
    try {
      const stop = await followMonitorChanges();
      if (stopped) stop();
      else unlisten.push(stop);
    } catch (err) {
      console.error('[pet] following monitor changes failed:', err);
    }
    setStateListener((state) => {
      if (held) show(state);
    });
    // A new session knows nothing of the old one's subscription.
    setReconnectListener(() => {
      if (!stopped) void subscribeAndRead();
    });
    await listenTo(BINDING_UPDATED, () => void subscribeAndRead());
    await listenTo(PET_STATE_EVENT, shared);
    await subscribeAndRead();
    if (stopped) return;
    timer = setInterval(() => void tick(), REFRESH_MS);
  }

  const started = start();
  return {
    started,
    stop() {
      stopped = true;
      if (timer !== null) clearInterval(timer);
      timer = null;
      for (const stop of unlisten.splice(0)) stop();
      setReconnectListener(null);
    },
  };
}
