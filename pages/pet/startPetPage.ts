// The pet page's life: it keeps the shown pet state fresh from the pet service (at start, on
// every binding change the panel announces, on pushed state, after a reconnection and every
// 5000 ms), shows at once a state of its pet that the panel obtained, places the window at start
// before anything reaches the service, and brings it back when a monitor change leaves it off
// every screen.
import { listen } from '../host-api';
import { EVENTS, type HostEvent } from '../generated/contract';
import { PET_STATE_EVENT, PetStateFeed, type PetState } from '../service';
import { followMonitorChanges, placePetWindow } from './placement';
import { whenSettingsKnown } from './settings';

export interface PetPageHandle {
  /** Settles when start-up (window placement, first read) has finished. */
  readonly started: Promise<void>;
  /** Stops the refresh timer and the binding listener. */
  stop(): void;
}

/**
 * Starts the page; `show` receives every new shown state (null: the pet's defaults).
 * Start-up runs in this order: window placement, state listener, binding listener,
 * subscribe-and-read, refresh timer.
 */
export function startPetPage(show: (state: PetState | null) => void): PetPageHandle {
  let stopped = false;
  const unlisten: (() => void)[] = [];
  const feed = new PetStateFeed(show);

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
    // Its size counts in where its place is (on screen or not).
    await whenSettingsKnown();
    await placePetWindow();
    if (stopped) return;
    try {
      const stop = await followMonitorChanges();
      if (stopped) stop();
      else unlisten.push(stop);
    } catch (err) {
      console.error('[pet] following monitor changes failed:', err);
    }
    feed.attach();
    await listenTo(EVENTS.binding_updated, () => void feed.bindingChanged());
    await listenTo(PET_STATE_EVENT, (payload) => feed.shared(payload));
    await feed.start();
  }

  const started = start();
  return {
    started,
    stop() {
      stopped = true;
      feed.stop();
      for (const stop of unlisten.splice(0)) stop();
    },
  };
}
