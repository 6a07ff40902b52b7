// The panel's screen controller: which screen the body shows, the binding and the latest pet
// state held in memory (kept fresh through the service client's subscribe-then-read and its
// 5-second refresh), and choosing or adopting a pet after a sign-in. The Svelte page only
// renders what this holds.
import { credentialProblem, detect_local_llm, emit } from '../host-api';
import { EVENTS } from '../generated/contract';
import {
  bindingForPet,
  clearBinding,
  getDeviceId,
  loadBinding,
  loadBindingOrStoreError,
  moveToEndpointOf,
  PET_STATE_EVENT,
  pageSession,
  pet_adopt,
  pet_select,
  readPetState,
  RefreshTimer,
  refreshedFromState,
  remoteEndpoint,
  saveBinding,
  subscribeAndRead,
  setReconnectListener,
  setStateListener,
  packSharedState,
  switchEndpoint,
  type Binding,
  type PetState,
  type PetSummary,
} from '../service';
import { keyringMessage, type KeyringAction } from './keyring';
import { startShowHandshake } from './showHandshake';
import { failureText } from './failure';

export type Screen = 'loading' | 'qr' | 'adopt' | 'select' | 'chat' | 'adopter' | 'keyring';
export type Provider = 'wechat' | 'google';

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
  /** A pick is being carried out: the list shows it and takes no other pick meanwhile. */
  picking = $state(false);
  /** Why the last pick failed, shown on the pick list; empty when it did not fail. */
  pickError = $state('');
  /** Why the bound pet could not be reached at start, shown with a retry; empty otherwise. */
  serviceProblem = $state('');
  /** On the "keyring" screen: what could not be done with the system keyring, in the user's words. */
  keyringText = $state<string | null>(null);
  retryingKeyring = $state(false);
  private keyringRetry: (() => Promise<void>) | null = null;

  private readonly refresh = new RefreshTimer();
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
    await this.openStoredBinding();
  }

  /** The stored binding decides the screen; a keyring that cannot give the token says so. */
  private async openStoredBinding(): Promise<void> {
    let binding: Binding | null;
    try {
      binding = await loadBindingOrStoreError();
    } catch (err) {
      if (this.torndown) return;
      if (this.showKeyringProblem('read', err, () => this.openStoredBinding())) return;
      binding = null;
    }
    if (this.torndown) return;
    if (!binding) {
      this.screen = 'qr';
      return;
    }
    this.binding = binding;
    this.saved = storedForm(binding);
    // The connection starts at the remote service; an adopter's pet lives at the local one.
    if (binding.mode === 'adopter') await moveToEndpointOf(binding);
    try {
      await this.applyPetState(await subscribeAndRead(binding));
    } catch (err) {
      console.error('[panel] startup subscribe failed:', err);
      if (this.binding === binding) this.serviceProblem = failureText(err, binding.token);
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
    if (state) this.serviceProblem = '';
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
    this.refresh.start(() => this.refreshTick());
  }

  stopRefresh(): void {
    this.refresh.stop();
  }

  get refreshing(): boolean {
    return this.refresh.running;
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
        const again = await subscribeAndRead(binding);
        if (again) await this.applyPetState(again);
      }
    } catch {
      // Background ticks show and log nothing; the next one tries again.
    }
  }

  onPetsReady = async (token: string, pets: PetSummary[]): Promise<void> => {
    this.pendingToken = token;
    this.candidates = pets;
    this.pickError = '';
    // With one pet there is nothing to choose; should its selection fail, the list says why.
    if (pets.length === 1 && (await this.pick('select', pets[0]))) return;
    // A keyring that could not keep the token has its own screen, with its own retry.
    if (this.screen !== 'keyring') this.screen = 'select';
  };

  onAdoptRequired = (token: string, pets: PetSummary[], provider: Provider = 'wechat'): void => {
    this.pendingToken = token;
    this.candidates = pets;
    this.provider = provider;
    this.pickError = '';
    this.screen = 'adopt';
  };

  /**
   * Carries out a pick from the list: one at a time (picks while one runs are ignored), and a
   * failure is shown on the list with its reason, nothing of it kept. True when it succeeded.
   */
  pick = async (kind: 'select' | 'adopt', pet: PetSummary): Promise<boolean> => {
    const token = this.pendingToken;
    if (this.picking || token === null) return false;
    this.picking = true;
    this.pickError = '';
    try {
      await (kind === 'adopt' ? this.adoptPet(token, pet) : this.selectPet(token, pet));
      return true;
    } catch (err) {
      console.error('[panel] choosing the pet failed:', err);
      this.pickError = `${kind === 'adopt' ? '领养失败' : '选择失败'}：${failureText(err, token)}`;
      return false;
    } finally {
      this.picking = false;
    }
  };

  /** The "adopt" screen's footer: back to sign-in, forgetting the sign-in. */
  backToSignIn = (): void => {
    this.pendingToken = null;
    this.candidates = [];
    this.pickError = '';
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

  /**
   * Each step waits for the one before. A failure after the binding was stored takes the
   * binding back (stored, held and announced), so nothing of a failed pick stays behind.
   * A keyring that cannot keep the token also shows the "keyring" screen, whose retry saves again.
   */
  async bindPet(token: string, pet: PetSummary): Promise<void> {
    const binding = bindingForPet(token, pet);
    try {
      await saveBinding(binding);
    } catch (err) {
      this.showKeyringProblem('save', err, () => this.bindPet(token, pet));
      throw err;
    }
    this.saved = storedForm(binding);
    this.binding = binding;
    try {
      await this.announceBinding();
      await this.applyPetState(await subscribeAndRead(binding));
    } catch (err) {
      await this.forgetBinding();
      throw err;
    }
    if (this.torndown) return;
    this.pickError = '';
    this.screen = 'chat';
    this.startRefresh();
    this.detectTools();
  }

  /** Takes back a binding that a failed pick had stored, and tells the other window. */
  private async forgetBinding(): Promise<void> {
    this.binding = null;
    this.saved = null;
    this.petState = null;
    try {
      await clearBinding();
    } catch (err) {
      console.error('[panel] taking the binding back failed:', err);
    }
    await this.announceBinding().catch((err) => console.error('[panel] binding-updated failed:', err));
  }

  /** The retry of the line that says the service could not be reached. */
  retryService = async (): Promise<void> => {
    const binding = this.binding;
    if (!binding) return;
    this.serviceProblem = '';
    try {
      const state = await subscribeAndRead(binding);
      await this.applyPetState(state);
      if (!state) throw new Error('宠物状态暂不可用');
    } catch (err) {
      console.error('[panel] connecting again failed:', err);
      if (this.binding === binding) this.serviceProblem = failureText(err, binding.token);
    }
  };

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
    this.serviceProblem = '';
    this.screen = 'qr';
    await this.announceBinding().catch((err) => console.error('[panel] binding-updated failed:', err));
  };

  /** From the adopter setup, which has saved the binding already. */
  onAdopted = (binding: Binding, state: PetState | null): void => {
    this.binding = binding;
    this.saved = storedForm(binding);
    this.petState = state;
    this.detectedTools = [];
    this.serviceProblem = '';
    if (binding.mode === 'adopter') this.stopRefresh();
    else this.startRefresh();
    this.screen = 'chat';
    // The pet window follows the binding into (or out of) adopter mode.
    this.announceBinding().catch((err) => console.error('[panel] binding-updated failed:', err));
  };

  /** The "keyring" screen's retry: the step that failed runs again. */
  retryKeyring = async (): Promise<void> => {
    const retry = this.keyringRetry;
    if (!retry || this.retryingKeyring) return;
    this.retryingKeyring = true;
    try {
      await retry();
    } catch (err) {
      console.error('[panel] retrying with the keyring failed:', err);
    } finally {
      this.retryingKeyring = false;
    }
  };

  /** The "keyring" screen's way out: sign in again from the start. */
  leaveKeyring = (): void => {
    this.keyringText = null;
    this.keyringRetry = null;
    this.backToSignIn();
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

  /** Shows the "keyring" screen when `err` is the credential store's; false for any other error. */
  private showKeyringProblem(action: KeyringAction, err: unknown, retry: () => Promise<void>): boolean {
    const problem = credentialProblem(err);
    if (!problem) return false;
    console.error(`[panel] the keyring could not ${action} the sign-in:`, err);
    this.keyringText = keyringMessage(action, problem);
    this.keyringRetry = retry;
    this.screen = 'keyring';
    return true;
  }

  /** The desktop pet shows a state of its pet at once, not at its next refresh. */
  private sharePetState(binding: Binding, state: PetState): void {
    const payload = packSharedState(binding, pageSession.currentEndpoint, state);
    if (payload)
      emit(PET_STATE_EVENT, payload).catch((err) => console.error('[panel] sharing the pet state failed:', err));
  }

  private announceBinding(): Promise<void> {
    return emit(EVENTS.binding_updated, {});
  }

  /** Asks the host which language-model tools are installed; the answer comes when it comes. */
  private detectTools(): void {
    detect_local_llm().then(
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
      await this.applyPetState(await subscribeAndRead(binding));
    } catch (err) {
      console.error('[panel] subscribing again failed:', err);
    }
  }
}
