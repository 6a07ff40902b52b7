// The pet page's life: it keeps the shown pet state fresh from the pet service (at start, on
// every binding change the panel announces, on pushed state, after a reconnection and every
// 5000 ms), places the window at start before anything reaches the service, and brings it back
// when a monitor change leaves it off every screen.
import { listen } from '../shell';
import {
  LOCAL_ENDPOINT,
  loadBinding,
  pageSession,
  pet_subscribe,
  readPetState,
  remoteEndpoint,
  setReconnectListener,
  setStateListener,
  switchEndpoint,
  type Binding,
  type PetState,
} from '../service';
import { followMonitorChanges, placePetWindow } from './placement';

/** How often the shown state is read again. */
export const REFRESH_MS = 5000;

/** The event the panel sends to every window when the binding has changed. */
export const BINDING_UPDATED = 'binding-updated';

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
  let unlisten: (() => void) | null = null;
  let unfollowMonitors: (() => void) | null = null;

  // Whether the latest known binding exists: pushed state of an unlinked pet is not shown.
  let bound = false;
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
    if (!binding) {
      bound = false;
      show(null);
      return;
    }
    bound = true;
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
    const binding = await loadBinding();
    if (!binding || seen !== epoch) return;
    // The binding changed without an announcement, or the last subscription failed.
    if (subscriptionKey(binding) !== subscribed) {
      await subscribeAndRead();
      return;
    }
    const state = await readPetState();
    if (state && seen === epoch && bound) show(state);
  }

  async function start(): Promise<void> {
    // The window goes to its place first: a slow or silent service must not keep it waiting.
    await placePetWindow();
    if (stopped) return;
    try {
      const stop = await followMonitorChanges();
      if (stopped) stop();
      else unfollowMonitors = stop;
    } catch (err) {
      console.error('[pet] following monitor changes failed:', err);
    }
    setStateListener((state) => {
      if (bound) show(state);
    });
    // A new session knows nothing of the old one's subscription.
    setReconnectListener(() => {
      if (!stopped) void subscribeAndRead();
    });
    try {
      const stop = await listen(BINDING_UPDATED, () => void subscribeAndRead());
      if (stopped) stop();
      else unlisten = stop;
    } catch (err) {
      console.error('[pet] listening to binding changes failed:', err);
    }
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
      unlisten?.();
      unlisten = null;
      unfollowMonitors?.();
      unfollowMonitors = null;
      setReconnectListener(null);
    },
  };
}
