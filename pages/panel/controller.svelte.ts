// The panel's screen controller: which screen the body shows, the binding and the latest pet
// state held in memory, the 5-second state refresh, and choosing or adopting a pet after a
// sign-in. The Svelte page only renders what this holds.
import { emit, invoke } from '../shell';
import {
  bindingForPet,
  clearBinding,
  getDeviceId,
  loadBinding,
  PET_STATE_EVENT,
  pageSession,
  pet_adopt,
  pet_select,
  pet_subscribe,
  readPetState,
  refreshedFromState,
  remoteEndpoint,
  saveBinding,
  setReconnectListener,
  setStateListener,
  sharedStateFor,
  switchEndpoint,
  type Binding,
  type PetState,
  type PetSummary,
} from '../service';
import { startShowHandshake } from './showHandshake';

export type Screen = 'loading' | 'qr' | 'adopt' | 'select' | 'chat' | 'adopter';
export type Provider = 'wechat' | 'google';

export const REFRESH_INTERVAL_MS = 5000;
export const BINDING_UPDATED_EVENT = 'binding-updated';

/** The stored form of a binding, for telling whether a refreshed one needs saving. */
function storedForm(binding: Binding): string {
  return JSON.stringify(binding);
}

function toolList(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((v): v is string => typeof v === 'string');
}

export class PanelController {
  screen = $state<Screen>('loading');
  // Replaced whole, never changed in place.
  binding = $state.raw<Binding | null>(null);
  petState = $state.raw<PetState | null>(null);
  pendingToken = $state<string | null>(null);
  candidates = $state.raw<PetSummary[]>([]);
  provider = $state<Provider>('wechat');
  detectedTools = $state.raw<string[]>([]);

  private refreshTimer: ReturnType<typeof setInterval> | null = null;
  private stopListening: (() => void) | null = null;
  private torndown = false;
  /** What was last written to (or read from) storage, so an unchanged binding is not saved again. */
  private saved: string | null = null;

  get adopterMode(): boolean {
    return this.binding?.mode === 'adopter';
  }

  /** The upgrade banner: on "chat" outside adopter mode, once tools were found. */
  get showBanner(): boolean {
    return this.screen === 'chat' && !this.adopterMode && this.detectedTools.length > 0;
  }

  /** Runs when the page loads: the show handshake, then the stored binding decides the screen. */
  async start(): Promise<void> {
    const stop = await startShowHandshake();
    if (this.torndown) {
      stop();
      return;
    }
    this.stopListening = stop;
    setStateListener((state) => {
      this.applyPetState(state).catch((err) => console.error('[panel] keeping the pushed state failed:', err));
    });
    // A service that forgot this page's session knows nothing of its subscription: renew it.
    setReconnectListener(() => void this.resubscribe());

    const binding = await loadBinding();
    if (this.torndown) return;
    if (!binding) {
      this.screen = 'qr';
      return;
    }
    this.binding = binding;
    this.saved = storedForm(binding);
    if (binding.mode === 'adopter' && binding.local_url) await switchEndpoint(binding.local_url);
    try {
      await pet_subscribe({ token: binding.token, pet_id: binding.active_pet_id });
      await this.applyPetState(await readPetState());
    } catch (err) {
      console.error('[panel] startup subscribe failed:', err);
    }
    if (this.torndown) return;
    this.screen = 'chat';
    this.startRefresh();
    if (binding.mode !== 'adopter') this.detectTools();
  }

  /**
   * Holds the state (also when there is none). A state of the bound pet refreshes the binding's
   * pet and saves it; a state of another pet changes only the held state.
   */
  async applyPetState(state: PetState | null): Promise<void> {
    this.petState = state;
    if (!state || !this.binding) return;
    this.sharePetState(this.binding, state);
    const refreshed = refreshedFromState(this.binding, state);
    if (!refreshed) return;
    this.binding = refreshed;
    const form = storedForm(refreshed);
    if (form === this.saved) return;
    await saveBinding(refreshed);
    this.saved = form;
  }

  startRefresh(): void {
    this.stopRefresh();
    if (this.torndown) return;
    // Ticks are not chained: each starts on time, whatever an earlier read is still doing.
    this.refreshTimer = setInterval(() => void this.refreshTick(), REFRESH_INTERVAL_MS);
  }

  stopRefresh(): void {
    if (this.refreshTimer !== null) clearInterval(this.refreshTimer);
    this.refreshTimer = null;
  }

  get refreshing(): boolean {
    return this.refreshTimer !== null;
  }

  async refreshTick(): Promise<void> {
    try {
      const binding = this.binding ?? (await loadBinding());
      if (!binding || binding.mode === 'adopter') return;
      const state = await readPetState();
      if (!state) return;
      try {
        await this.applyPetState(state);
      } catch {
        // Applying failed (the binding could not be saved, say): subscribe again and retry once.
        await pet_subscribe({ token: binding.token, pet_id: binding.active_pet_id });
        const again = await readPetState();
        if (again) await this.applyPetState(again);
      }
    } catch {
      // Background ticks show and log nothing; the next one tries again.
    }
  }

  onPetsReady = async (token: string, pets: PetSummary[]): Promise<void> => {
    this.pendingToken = token;
    this.candidates = pets;
    if (pets.length === 1) await this.selectPet(token, pets[0]);
    else this.screen = 'select';
  };

  onAdoptRequired = (token: string, pets: PetSummary[], provider: Provider = 'wechat'): void => {
    this.pendingToken = token;
    this.candidates = pets;
    this.provider = provider;
    this.screen = 'adopt';
  };

  /** The "adopt" screen's footer: back to sign-in, forgetting the sign-in. */
  backToSignIn = (): void => {
    this.pendingToken = null;
    this.candidates = [];
    this.screen = 'qr';
  };

  selectPet = async (token: string, pet: PetSummary): Promise<void> => {
    const device_id = await getDeviceId();
    await pet_select({ token, pet_id: pet.id, device_id });
    await this.bindPet(token, pet);
  };

  adoptPet = async (token: string, pet: PetSummary): Promise<void> => {
    const device_id = await getDeviceId();
    await pet_adopt({ token, pet_id: pet.id, device_id });
    await this.bindPet(token, pet);
  };

  /** Each step waits for the one before; a failure stops the chain with the earlier steps kept. */
  async bindPet(token: string, pet: PetSummary): Promise<void> {
    const binding = bindingForPet(token, pet);
    await saveBinding(binding);
    this.saved = storedForm(binding);
    this.binding = binding;
    await this.announceBinding();
    await pet_subscribe({ token, pet_id: pet.id });
    await this.applyPetState(await readPetState());
    if (this.torndown) return;
    this.screen = 'chat';
    this.startRefresh();
    this.detectTools();
  }

  /** "退出": forget the binding and return to sign-in, on the remote service. */
  unlink = async (): Promise<void> => {
    this.stopRefresh();
    try {
      await clearBinding();
    } catch (err) {
      // Signing out still happens on screen; what could not be removed is logged.
      console.error('[panel] clearing the binding failed:', err);
    }
    // Before the sign-in screen starts its first call, so that call goes to the remote service.
    try {
      if (pageSession.currentEndpoint !== remoteEndpoint()) await switchEndpoint(remoteEndpoint());
    } catch (err) {
      console.error('[panel] switching back to the remote service failed:', err);
    }
    this.binding = null;
    this.saved = null;
    this.petState = null;
    this.pendingToken = null;
    this.candidates = [];
    this.detectedTools = [];
    this.screen = 'qr';
    await this.announceBinding().catch((err) => console.error('[panel] binding-updated failed:', err));
  };

  /** From the adopter setup, which has saved the binding already. */
  onAdopted = (binding: Binding, state: PetState | null): void => {
    this.binding = binding;
    this.saved = storedForm(binding);
    this.petState = state;
    this.detectedTools = [];
    if (binding.mode === 'adopter') this.stopRefresh();
    else this.startRefresh();
    this.screen = 'chat';
    // The pet window follows the binding into (or out of) adopter mode.
    this.announceBinding().catch((err) => console.error('[panel] binding-updated failed:', err));
  };

  onCancel = (): void => {
    this.screen = 'chat';
  };

  showAdopter = (): void => {
    this.screen = 'adopter';
  };

  teardown(): void {
    this.torndown = true;
    this.stopRefresh();
    this.stopListening?.();
    this.stopListening = null;
    setStateListener(null);
    setReconnectListener(null);
  }

  /** The desktop pet shows a state of its pet at once, not at its next refresh. */
  private sharePetState(binding: Binding, state: PetState): void {
    const payload = sharedStateFor(binding, pageSession.currentEndpoint, state);
    if (payload) emit(PET_STATE_EVENT, payload).catch((err) => console.error('[panel] sharing the pet state failed:', err));
  }

  private announceBinding(): Promise<void> {
    return emit(BINDING_UPDATED_EVENT, {});
  }

  /** Asks the host which language-model tools are installed; the answer comes when it comes. */
  private detectTools(): void {
    invoke<unknown>('detect_local_llm').then(
      (answer) => {
        const tools = toolList(answer);
        if (tools) this.detectedTools = tools;
      },
      () => {
        // The banner stays as it was.
      },
    );
  }

  /** After a new session replaced a forgotten one: the held pet is subscribed again. */
  private async resubscribe(): Promise<void> {
    const binding = this.binding;
    if (!binding) return;
    try {
      await pet_subscribe({ token: binding.token, pet_id: binding.active_pet_id });
      await this.applyPetState(await readPetState());
    } catch (err) {
      console.error('[panel] subscribing again failed:', err);
    }
  }
}
