// Keeping a window's pet state fresh: which endpoint a binding's pet lives at, the subscribe-then-
// read sequence, the 5000 ms refresh, and (for a window that follows the stored binding) a feed
// that subscribes again after a reconnection or a binding change, drops the answers of an older
// binding and pushes every new state. The pet page and the panel both keep their state with it.
import { BINDING_KEY, LOCAL_ENDPOINT, remoteEndpoint } from './constants';
import { loadBinding } from './binding';
import { pet_subscribe, readPetState } from './operations';
import { pageSession } from './session';
import { unpackSharedState } from './sharedState';
import type { Binding, PetState } from './types';

/** How often a shown state is read again. */
export const REFRESH_INTERVAL_MS = 5000;

/** The endpoint a binding's pet lives at: the local service in adopter mode, else the remote one. */
export function endpointOf(binding: Binding): string {
  if (binding.mode !== 'adopter') return remoteEndpoint();
  return typeof binding.local_url === 'string' && binding.local_url !== '' ? binding.local_url : LOCAL_ENDPOINT;
}

/** Moves this page's connection to the binding's endpoint when it is elsewhere; true when it moved. */
export async function moveToEndpointOf(binding: Binding): Promise<boolean> {
  const endpoint = endpointOf(binding);
  if (pageSession.currentEndpoint === endpoint) return false;
  await pageSession.switchEndpoint(endpoint);
  return true;
}

/**
 * Subscribes this page's connection to the binding's pet, then reads its state. `subscribed`
 * runs once the subscription holds, before the read.
 */
export async function subscribeAndRead(binding: Binding, subscribed?: () => void): Promise<PetState | null> {
  await pet_subscribe({ token: binding.token, pet_id: binding.active_pet_id });
  subscribed?.();
  return readPetState();
}

/** Runs a tick every REFRESH_INTERVAL_MS; ticks are not chained, each starts on time. */
export class RefreshTimer {
  private timer: ReturnType<typeof setInterval> | null = null;

  start(tick: () => Promise<void>): void {
    this.stop();
    this.timer = setInterval(() => void tick(), REFRESH_INTERVAL_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  get running(): boolean {
    return this.timer !== null;
  }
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
 * The state of the stored binding's pet, kept fresh for a window that does not change the
 * binding itself. The binding is held in memory and read again only on `bindingChanged()`: the
 * token's store is a round trip over the session bus. `show` receives every new state (null:
 * no binding, the pet's defaults).
 */
export class PetStateFeed {
  private stopped = false;
  private readonly refresh = new RefreshTimer();
  // The latest binding read; null: none (pushed state of an unlinked pet is not shown).
  private held: Binding | null = null;
  // The subscription that last succeeded on this page's connection.
  private subscribed: string | null = null;
  // Subscribe-and-read runs one at a time, newest request last; each request, and each
  // finished run, moves the epoch on, so a tick that overlapped one knows its answer is stale.
  private queue: Promise<void> = Promise.resolve();
  private requested = 0;
  private epoch = 0;
  private subscribing = 0;

  constructor(private readonly show: (state: PetState | null) => void) {}

  /** Follows this page's connection: pushed states are shown, a new session subscribes again. */
  attach(): void {
    pageSession.setStateListener((state) => {
      if (this.held) this.show(state);
    });
    // A new session knows nothing of the old one's subscription.
    pageSession.setReconnectListener(() => {
      if (!this.stopped) void this.bindingChanged();
    });
  }

  /** The first subscribe-and-read, then the refresh timer. */
  async start(): Promise<void> {
    await this.bindingChanged();
    if (this.stopped) return;
    this.refresh.start(() => this.tick());
  }

  stop(): void {
    this.stopped = true;
    this.refresh.stop();
    pageSession.setReconnectListener(null);
  }

  /** Reads the stored binding again, subscribes to its pet and shows its state. */
  bindingChanged(): Promise<void> {
    const ticket = ++this.requested;
    this.epoch++;
    const run = this.queue.then(async () => {
      if (ticket !== this.requested) return;
      this.subscribing++;
      try {
        await this.subscribeAndShow(ticket);
      } finally {
        this.subscribing--;
        this.epoch++;
      }
    });
    this.queue = run.catch(() => undefined);
    return run;
  }

  /** A state another window obtained, shown when it is of this feed's pet on this feed's service. */
  shared(payload: unknown): void {
    if (!this.held || this.subscribing > 0) return;
    const state = unpackSharedState(payload, endpointOf(this.held), this.held.active_pet_id);
    if (state) this.show(state);
  }

  private async subscribeAndShow(ticket: number): Promise<void> {
    const binding = await loadBinding();
    if (ticket !== this.requested) return; // a newer request follows and decides
    this.held = binding;
    if (!binding) {
      this.show(null);
      return;
    }
    const key = subscriptionKey(binding);
    let reading = false;
    let state: PetState | null;
    try {
      if (pageSession.currentEndpoint !== endpointOf(binding)) this.subscribed = null;
      await moveToEndpointOf(binding);
      state = await subscribeAndRead(binding, () => {
        this.subscribed = key;
        reading = true;
      });
    } catch (err) {
      // A failed read is the caller's; a failed subscription is only logged (the next tick tries again).
      if (reading) throw err;
      console.error('[pet] subscribe/read failed:', err);
      return;
    }
    if (ticket === this.requested) this.show(state);
  }

  private async tick(): Promise<void> {
    if (this.subscribing > 0) return; // its own read is on the way
    const seen = this.epoch;
    const binding = this.held;
    if (!binding) {
      // A stored binding whose token could not be read (the keyring was locked, say): try again.
      if (hasStoredRecord()) await this.bindingChanged();
      return;
    }
    // The last subscription failed.
    if (subscriptionKey(binding) !== this.subscribed) {
      await this.bindingChanged();
      return;
    }
    const state = await readPetState();
    if (state && seen === this.epoch && this.held) this.show(state);
  }
}
