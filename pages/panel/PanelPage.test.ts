// The panel controller and its page against the fake host and a scripted pet service on
// loopback; the refresh timer is faked, HTTP is real.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { credentialStoreError, FakeWindow, host } from '../testing/fakeHost';
import { settle, until } from '../testing/wait';
import { freePort } from '../testing/petServer';
import { localProofTool } from '../testing/localProofTool';
import * as service from '../service';
import { BINDING_KEY, TOKEN_SECRET_NAME, type Binding, type PetSummary } from '../service';
import { PanelController } from './controller.svelte';
import PanelPage from './PanelPage.svelte';
import { PETS, Refusal, startScriptedService, stateOf, type ScriptedService } from '../testing/scriptedService';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

// The service fixture runs in this process: node's own fetch classes, not the DOM's.
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

const TOKEN = 'tok-3f9a7c2e1b';
const [LUMI, CORAL, NORI] = PETS;

let svc: ScriptedService;
let logs: string[];

function storeBinding(binding: Binding): void {
  const { token, ...rest } = binding;
  localStorage.setItem(BINDING_KEY, JSON.stringify(rest));
  host.secrets.set(TOKEN_SECRET_NAME, token);
}

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem(BINDING_KEY);
  return text === null ? null : JSON.parse(text);
}

function renderPanel(): PanelController {
  const controller = new PanelController();
  render(PanelPage, { props: { controller } });
  return controller;
}

const bindingOf = (pet: PetSummary, extra: Partial<Binding> = {}): Binding => ({
  token: TOKEN,
  active_pet_id: pet.id,
  active_pet: pet,
  ...extra,
});
const emittedUpdates = () => host.emitted.filter((e) => e.event === 'binding-updated');
const screenOf = (c: PanelController) => c.screen;
const button = (name: string) => screen.queryByRole('button', { name });

beforeEach(async () => {
  host.reset();
  host.window = new FakeWindow('panel');
  localStorage.clear();
  logs = [];
  for (const level of ['log', 'error', 'warn'] as const) {
    vi.spyOn(console, level).mockImplementation(
      (...a: unknown[]) => void logs.push(a.map((x) => (x instanceof Error ? x.message : String(x))).join(' ')),
    );
  }
  svc = await startScriptedService();
  host.serviceUrl = svc.url;
  await service.switchEndpoint(svc.url);
  host.commandAnswers.set('detect_local_llm', []);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  await service.closeSession();
  await svc.stop();
  // Nothing the panel printed may hold the token.
  expect(logs.join('\n')).not.toContain(TOKEN);
});

describe('start', () => {
  it('without a binding: handshake, then the QR sign-in', async () => {
    const c = renderPanel();
    await until(() => svc.callsOf('auth_qr_create').length === 1, 'the QR code');
    expect(c.screen).toBe('qr');
    expect(host.commands.map((x) => x.name)).toEqual(['panel_ready']);
    expect(host.window.calls[0].op).toBe('hide');
    expect(button('退出')).toBeNull();
    await until(() => screen.queryByAltText('微信扫码') !== null, 'the QR image');
  });

  it('with a binding: subscribes, reads, shows the chat, refreshes every 5 s and asks for local tools', async () => {
    storeBinding(bindingOf(LUMI));
    svc.states.set('lumi', stateOf(LUMI, { name: 'Lumi the Bright', mood: 'excited' }));
    host.commandAnswers.set('detect_local_llm', ['claude', 'ollama']);
    const c = renderPanel();
    await until(() => c.screen === 'chat' && c.detectedTools.length === 2, 'the chat');
    expect(svc.calls.map((x) => x.name)).toEqual(['pet_subscribe']);
    expect(svc.callsOf('pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'lumi' }]);
    expect(c.petState?.mood).toBe('excited');
    // The refreshed name is kept, without the token in page storage.
    expect(stored()).toMatchObject({ active_pet_id: 'lumi', active_pet: { name: 'Lumi the Bright' } });
    expect(JSON.stringify(stored())).not.toContain(TOKEN);
    expect(screen.getByText('Lumi the Bright')).toBeTruthy();
    expect(button('退出')?.getAttribute('title')).toBe('解除绑定');
    expect(screen.queryByText('🏠 领养')).toBeNull();
    expect(button('🏠 检测到本地 LLM，点击升级为领养模式 →')).toBeTruthy();

    const reads = svc.server.count('resources/read');
    svc.states.set('lumi', stateOf(LUMI, { name: 'Lumi the Bright', mood: 'sleepy' }));
    vi.advanceTimersByTime(4999);
    await settle();
    expect(svc.server.count('resources/read')).toBe(reads);
    vi.advanceTimersByTime(1);
    await until(() => c.petState?.mood === 'sleepy', 'the refreshed state');
    expect(svc.server.count('resources/read')).toBe(reads + 1);
  });

  it('with a binding whose service is unreachable: the chat without a state, and every tick tries again', async () => {
    storeBinding(bindingOf(LUMI));
    await service.switchEndpoint(`http://127.0.0.1:${await freePort()}/mcp`);
    host.serviceUrl = service.pageSession.currentEndpoint;
    const c = renderPanel();
    await until(() => c.screen === 'chat', 'the chat');
    expect(c.petState).toBeNull();
    expect(logs.some((l) => l.startsWith('[panel] startup subscribe failed:'))).toBe(true);
    expect(c.binding?.active_pet_id).toBe('lumi');
    for (let i = 1; i <= 2; i++) {
      const before = host.sent.length;
      vi.advanceTimersByTime(5000);
      await until(() => host.sent.length > before, `tick ${i}`);
    }
    expect(screen.getByText('Lumi')).toBeTruthy();
  });

  it('in adopter mode: the local endpoint before the first call, the badge, no tool probe, ticks that read nothing', async () => {
    const local = await startScriptedService();
    local.server.tools.local_proof = localProofTool(TOKEN, new URL(local.url).host);
    try {
      storeBinding(bindingOf(LUMI, { mode: 'adopter', local_url: local.url }));
      const c = renderPanel();
      await until(() => c.screen === 'chat', 'the chat');
      expect(svc.server.received).toEqual([]);
      expect(local.callsOf('pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'lumi' }]);
      expect(screen.getByText('🏠 领养')).toBeTruthy();
      expect(button('🏠 检测到本地 LLM，点击升级为领养模式 →')).toBeNull();
      const reads = local.server.count('resources/read');
      vi.advanceTimersByTime(15000);
      await settle();
      expect(local.server.count('resources/read')).toBe(reads);
      expect(host.commands.map((x) => x.name)).toEqual(['panel_ready']);
    } finally {
      await service.closeSession();
      await local.stop();
    }
  });
});

describe('adopter mode with a squatter on the local port', () => {
  it('the panel sends it no token: not at start, not on its refreshes, not with a poke', async () => {
    const squatter = await startScriptedService();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      storeBinding(bindingOf(LUMI, { mode: 'adopter', local_url: squatter.url }));
      renderPanel();
      await until(
        () => squatter.server.received.some((r) => r.message?.params?.name === 'local_proof'),
        'the proof asked',
      );
      vi.advanceTimersByTime(15000);
      await settle();
      const poke = document.querySelector<HTMLButtonElement>('.chat .poke');
      if (poke) {
        await fireEvent.click(poke);
        await settle();
      }
      expect(JSON.stringify(squatter.server.received)).not.toContain(TOKEN);
      expect(squatter.callsOf('pet_subscribe')).toEqual([]);
    } finally {
      errors.mockRestore();
      await service.closeSession();
      await squatter.stop();
    }
  });
});

describe('screen transitions', () => {
  async function signedIn(): Promise<PanelController> {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    return c;
  }

  it.each([
    {
      name: 'pets: none',
      run: (c: PanelController) => c.onPetsReady(TOKEN, []),
      to: 'select',
      texts: ['选择要一起生活的宠物', '暂无可选宠物', '+ 去官网再领养一个'],
    },
    {
      name: 'pets: two',
      run: (c: PanelController) => c.onPetsReady(TOKEN, [CORAL, LUMI]),
      to: 'select',
      texts: ['选择要一起生活的宠物', 'Coral', 'Lumi'],
    },
    {
      name: 'adoption, WeChat',
      run: (c: PanelController) => c.onAdoptRequired(TOKEN, [LUMI], 'wechat'),
      to: 'adopt',
      texts: ['选择要领养的宠物', '重新扫码'],
    },
    {
      name: 'adoption, Google',
      run: (c: PanelController) => c.onAdoptRequired(TOKEN, [LUMI], 'google'),
      to: 'adopt',
      texts: ['选择要领养的宠物', '重新登录'],
    },
    {
      name: 'adoption, none offered',
      run: (c: PanelController) => c.onAdoptRequired(TOKEN, []),
      to: 'adopt',
      texts: ['暂无可领养宠物', '重新扫码'],
    },
  ])('"qr" on $name goes to "$to"', async ({ run, to, texts }) => {
    const c = await signedIn();
    await run(c);
    await tick();
    expect(c.screen).toBe(to);
    expect(c.pendingToken).toBe(TOKEN);
    for (const t of texts) expect(screen.getByText(t)).toBeTruthy();
    expect(svc.calls.filter((x) => x.name.startsWith('pet_'))).toEqual([]);
    expect(button('退出')).toBeNull();
  });

  it('"qr" with exactly one pet selects it at once: pet_select, binding-updated, pet_subscribe, then "chat"', async () => {
    const c = await signedIn();
    const order: string[] = [];
    const mark = (name: string) => () => void order.push(name);
    svc.answers.pet_select = () => (mark('pet_select')(), 'ok');
    svc.answers.pet_subscribe = () => (mark('pet_subscribe')(), 'ok');
    const stopListening = await (await import('../host-api')).listen('binding-updated', mark('binding-updated'));
    await c.onPetsReady(TOKEN, [NORI]);
    stopListening();
    expect(order).toEqual(['pet_select', 'binding-updated', 'pet_subscribe']);
    expect(c.screen).toBe('chat');
    const [select] = svc.callsOf('pet_select');
    expect(select).toMatchObject({ token: TOKEN, pet_id: 'nori' });
    expect(select.device_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(emittedUpdates()).toEqual([{ event: 'binding-updated', payload: {} }]);
    expect(host.secrets.get(TOKEN_SECRET_NAME)).toBe(TOKEN);
    expect(stored()).toEqual({
      active_pet_id: 'nori',
      active_pet: { ...NORI, name: 'Nori', appearance: NORI.appearance, viewer_role: 'owner', training_mode: 'basic' },
    });
    expect(c.refreshing).toBe(true);
  });

  it.each([
    {
      screen: 'select',
      setup: (c: PanelController) => c.onPetsReady(TOKEN, [LUMI, CORAL]),
      tool: 'pet_select' as const,
    },
    {
      screen: 'adopt',
      setup: (c: PanelController) => c.onAdoptRequired(TOKEN, [LUMI, CORAL]),
      tool: 'pet_adopt' as const,
    },
  ])(
    'a click on a row of "$screen" runs $tool with the same device id each time, then shows "chat"',
    async ({ setup, tool }) => {
      const c = await signedIn();
      await setup(c);
      await tick();
      await fireEvent.click(screen.getByText('Coral'));
      await until(() => c.screen === 'chat', 'the chat');
      expect(svc.callsOf(tool)).toEqual([{ token: TOKEN, pet_id: 'coral', device_id: expect.any(String) }]);
      expect(c.binding).toEqual({
        token: TOKEN,
        active_pet_id: 'coral',
        active_pet: expect.objectContaining({ id: 'coral' }),
      });
      expect(screen.getByText('Coral')).toBeTruthy();
      // The device id outlives the binding.
      await fireEvent.click(button('退出')!);
      await until(() => c.screen === 'qr');
      await setup(c);
      await tick();
      await fireEvent.click(screen.getByText('Lumi'));
      await until(() => c.screen === 'chat', 'the chat again');
      const ids = [...svc.callsOf('pet_select'), ...svc.callsOf('pet_adopt')].map((a) => a.device_id);
      expect(new Set(ids).size).toBe(1);
    },
  );

  it('the "adopt" footer forgets the sign-in and returns to "qr" without opening anything', async () => {
    const c = await signedIn();
    c.onAdoptRequired(TOKEN, [LUMI], 'google');
    await tick();
    await fireEvent.click(button('重新登录')!);
    expect(c.screen).toBe('qr');
    expect(c.pendingToken).toBeNull();
    expect(c.candidates).toEqual([]);
    expect(host.opened).toEqual([]);
  });

  it('the "select" footer opens the adoption page at the service origin', async () => {
    const c = await signedIn();
    await c.onPetsReady(TOKEN, []);
    await tick();
    await fireEvent.click(button('+ 去官网再领养一个')!);
    await settle();
    expect(host.opened).toEqual([new URL('/adopt', svc.url).href]);
    expect(c.screen).toBe('select');
  });

  it('banner to "adopter", cancel back to "chat" with the banner; after onAdopted the banner stays away', async () => {
    storeBinding(bindingOf(LUMI));
    host.commandAnswers.set('detect_local_llm', ['ollama']);
    const c = renderPanel();
    await until(() => c.screen === 'chat' && c.detectedTools.length === 1);
    const banner = '🏠 检测到本地 LLM，点击升级为领养模式 →';
    await fireEvent.click(button(banner)!);
    expect(c.screen).toBe('adopter');
    expect(button(banner)).toBeNull();
    c.onCancel();
    await tick();
    expect(c.screen).toBe('chat');
    expect(button(banner)).toBeTruthy();

    c.showAdopter();
    const adopted = bindingOf(LUMI, { mode: 'adopter', local_url: service.LOCAL_ENDPOINT });
    c.onAdopted(adopted, stateOf(LUMI));
    await settle();
    expect(c.screen).toBe('chat');
    expect(c.refreshing).toBe(false);
    expect(button(banner)).toBeNull();
    expect(screen.getByText('🏠 领养')).toBeTruthy();
    // The pet window follows into adopter mode.
    expect(emittedUpdates()).toHaveLength(1);

    // Leaving adopter mode through onAdopted starts refreshing again; the banner still waits for a new pet.
    c.onAdopted(bindingOf(LUMI), stateOf(LUMI));
    await tick();
    expect(c.refreshing).toBe(true);
    expect(button(banner)).toBeNull();
  });

  it.each([
    { from: 'chat', bound: true, then: async () => {} },
    { from: 'adopter', bound: true, then: async (c: PanelController) => c.showAdopter() },
  ])('"退出" from $from: storage and token gone, timer stopped, "qr", the pet window told', async ({ bound, then }) => {
    if (bound) storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen !== 'loading');
    await then(c);
    await until(() => c.binding !== null);
    host.emitted = [];
    await fireEvent.click(button('退出')!);
    await until(() => c.screen === 'qr' && emittedUpdates().length === 1, 'the sign-in screen');
    expect(localStorage.getItem(BINDING_KEY)).toBeNull();
    expect(host.secrets.has(TOKEN_SECRET_NAME)).toBe(false);
    expect([c.binding, c.petState, c.pendingToken, c.candidates, c.detectedTools, c.refreshing]).toEqual([
      null,
      null,
      null,
      [],
      [],
      false,
    ]);
    expect(button('退出')).toBeNull();
    await until(() => svc.callsOf('auth_qr_create').length >= 1, 'a fresh QR code');
  });

  it('"退出" in adopter mode returns to the remote endpoint before the sign-in starts', async () => {
    const local = await startScriptedService();
    try {
      storeBinding(bindingOf(LUMI, { mode: 'adopter', local_url: local.url }));
      const c = renderPanel();
      await until(() => c.screen === 'chat');
      await fireEvent.click(button('退出')!);
      await until(() => svc.callsOf('auth_qr_create').length === 1, 'the QR code from the remote service');
      expect(local.callsOf('auth_qr_create')).toEqual([]);
      expect(service.pageSession.currentEndpoint).toBe(svc.url);
      expect(screen.queryByText('🏠 领养')).toBeNull();
    } finally {
      await local.stop();
    }
  });
});

describe('a failure in the choice is shown on the list, and nothing of it is kept', () => {
  it.each([
    {
      step: 'pet_select',
      fail: () => (svc.answers.pet_select = new Error('no such pet')),
      reason: 'MCP error -32603: no such pet',
      told: false,
    },
    {
      step: 'pet_select refused',
      fail: () => (svc.answers.pet_select = new Refusal('这只宠物已被别的设备选走')),
      reason: '这只宠物已被别的设备选走',
      told: false,
    },
    {
      step: 'saveBinding',
      fail: () => (host.secretFailure.set = new Error('keyring locked')),
      reason: 'keyring locked',
      told: false,
    },
    {
      step: 'pet_subscribe',
      fail: () => (svc.answers.pet_subscribe = new Error('service busy')),
      reason: 'MCP error -32603: service busy',
      told: true,
    },
    {
      step: 'pet_subscribe refused',
      fail: () => (svc.answers.pet_subscribe = new Refusal('令牌已过期')),
      reason: '令牌已过期',
      told: true,
    },
  ])('failing at $step', async ({ fail, reason, told }) => {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    await c.onPetsReady(TOKEN, [LUMI, CORAL]);
    await tick();
    fail();
    await fireEvent.click(screen.getByText('Lumi'));
    await settle();
    await until(() => logs.some((l) => l.startsWith('[panel] choosing the pet failed:')), 'the failure');
    await tick();
    expect(c.screen).toBe('select');
    expect(screen.getByRole('alert').textContent).toBe(`选择失败：${reason}`);
    expect(c.refreshing).toBe(false);
    // Nothing half-stored: a binding saved before the failure is taken back, and the pet window told.
    expect(c.binding).toBeNull();
    expect(stored()).toBeNull();
    expect(host.secrets.has(TOKEN_SECRET_NAME)).toBe(false);
    expect(emittedUpdates().length).toBe(told ? 2 : 0);
    expect(button('退出')).toBeNull();
    expect(host.commands.map((x) => x.name)).not.toContain('detect_local_llm');

    // The list is usable again: picking again repeats the whole chain.
    svc.answers.pet_select = 'ok';
    svc.answers.pet_subscribe = 'ok';
    host.secretFailure = {};
    await fireEvent.click(screen.getByText('Lumi'));
    await until(() => c.screen === 'chat', 'the chat after a second pick');
    expect(svc.callsOf('pet_select')).toHaveLength(2);
    expect(c.pickError).toBe('');
  });

  it('an adoption refused says so on the "adopt" list', async () => {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    c.onAdoptRequired(TOKEN, [NORI], 'wechat');
    await tick();
    svc.answers.pet_adopt = new Refusal('今天的领养名额已满');
    await fireEvent.click(screen.getByText('Nori'));
    await until(() => c.pickError !== '', 'the failure');
    await tick();
    expect(screen.getByRole('alert').textContent).toBe('领养失败：今天的领养名额已满');
    expect(stored()).toBeNull();
  });

  it('while a pick runs the list is busy, and a double click runs the chain once', async () => {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    await c.onPetsReady(TOKEN, [LUMI, CORAL]);
    await tick();
    let release: () => void = () => {};
    svc.answers.pet_select = () => new Promise((r) => (release = () => r('ok')));
    const row = screen.getByText('Lumi').closest('button')!;
    await fireEvent.click(row);
    await fireEvent.click(row);
    await fireEvent.click(screen.getByText('Coral'));
    await until(() => svc.callsOf('pet_select').length === 1, 'the selection');
    await tick();
    expect(screen.getByRole('status').textContent).toContain('正在处理');
    expect((row as HTMLButtonElement).disabled).toBe(true);
    release();
    await until(() => c.screen === 'chat', 'the chat');
    await settle();
    expect(svc.callsOf('pet_select')).toHaveLength(1);
    expect(svc.callsOf('pet_subscribe')).toHaveLength(1);
    expect(emittedUpdates()).toHaveLength(1);
  });

  it('a state read that fails is no failure: the chat shows without a state', async () => {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    svc.stateFailure = new Error('state store down');
    await c.onPetsReady(TOKEN, [LUMI]);
    expect(c.screen).toBe('chat');
    expect(c.petState).toBeNull();
  });

  it('with one pet, a failing selection shows that pet on the list with the reason', async () => {
    svc.answers.pet_select = new Refusal('宠物正在休眠');
    svc.answers.auth_qr_poll = (_a: unknown, n: number) =>
      n === 1 ? { status: 'ok', token: TOKEN, pets: [LUMI] } : { status: 'pending' };
    const c = renderPanel();
    await until(() => screen.queryByAltText('微信扫码') !== null);
    vi.advanceTimersByTime(2000);
    await until(() => c.screen === 'select', 'the pick list');
    await tick();
    expect(screen.getByRole('alert').textContent).toBe('选择失败：宠物正在休眠');
    expect(screen.getByText('Lumi')).toBeTruthy();
    expect(stored()).toBeNull();
    vi.advanceTimersByTime(6000);
    await settle();
    expect(svc.callsOf('auth_qr_poll')).toHaveLength(1);
    svc.answers.pet_select = 'ok';
    await fireEvent.click(screen.getByText('Lumi'));
    await until(() => c.screen === 'chat', 'the chat after picking again');
  });
});

describe('a service out of reach at start', () => {
  it('shows a line with the reason and a retry that connects once the service is there', async () => {
    storeBinding(bindingOf(LUMI));
    const port = await freePort();
    await service.switchEndpoint(`http://127.0.0.1:${port}/mcp`);
    const c = renderPanel();
    await until(() => c.screen === 'chat', 'the chat');
    await tick();
    expect(screen.getByRole('alert').textContent).toContain('无法连接到宠物服务');
    expect(screen.queryByText('加载中…')).toBeNull();
    // The service is there again (here: the connection goes to it); the retry brings the state.
    await service.switchEndpoint(svc.url);
    await fireEvent.click(button('重试')!);
    await until(() => c.petState !== null, 'the state');
    await tick();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('a keyring that cannot keep or give the token', () => {
  const SAVE_UNAVAILABLE = '无法保存登录信息：系统钥匙环不可用。请解锁或启用钥匙环后重试。';

  it('signing in ends in the message, stores nothing, and the retry works once the keyring is back', async () => {
    svc.answers.auth_qr_poll = (_a: unknown, n: number) =>
      n === 1 ? { status: 'ok', token: TOKEN, pets: [LUMI] } : { status: 'pending' };
    host.secretFailure.set = credentialStoreError('set');
    const c = renderPanel();
    await until(() => screen.queryByAltText('微信扫码') !== null);
    vi.advanceTimersByTime(2000);
    await until(() => c.screen === 'keyring', 'the keyring message');
    await tick();
    expect(screen.getByRole('alert').textContent).toContain(SAVE_UNAVAILABLE);
    expect(screen.getByText('登录信息只保存在系统钥匙环中，不会存到别处。')).toBeTruthy();
    expect(stored()).toBeNull();
    expect(host.secrets.size).toBe(0);
    expect(emittedUpdates()).toEqual([]);
    expect(c.binding).toBeNull();

    // Still no keyring: the message stays and nothing is stored.
    await fireEvent.click(button('重试')!);
    await until(() => !c.retryingKeyring);
    expect(c.screen).toBe('keyring');
    expect(stored()).toBeNull();

    host.secretFailure = {};
    await fireEvent.click(button('重试')!);
    await until(() => c.screen === 'chat', 'the chat');
    expect(host.secrets.get(TOKEN_SECRET_NAME)).toBe(TOKEN);
    expect(stored()).toMatchObject({ active_pet_id: 'lumi' });
    expect(JSON.stringify(stored())).not.toContain(TOKEN);
    expect(emittedUpdates()).toHaveLength(1);
    // The pet was chosen once; only the saving was repeated.
    expect(svc.callsOf('pet_select')).toHaveLength(1);
  });

  it.each([
    { code: 'locked', text: '无法保存登录信息：系统钥匙环已锁定，或解锁请求被取消。请解锁钥匙环后重试。' },
    { code: 'refused', text: '无法保存登录信息：系统钥匙环拒绝了请求。请检查钥匙环设置后重试。' },
    { code: 'failed', text: '无法保存登录信息：系统钥匙环出错了。请稍后重试。' },
  ])('a pick from the list with the keyring $code says so', async ({ code, text }) => {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    await c.onPetsReady(TOKEN, [LUMI, CORAL]);
    await tick();
    host.secretFailure.set = credentialStoreError('set', code, 'the credential store is locked');
    await fireEvent.click(screen.getByText('Coral'));
    await until(() => c.screen === 'keyring', 'the keyring message');
    await tick();
    expect(screen.getByRole('alert').textContent).toContain(text);
    expect(stored()).toBeNull();
  });

  it('"重新登录" leaves the message for a new sign-in', async () => {
    host.secretFailure.set = credentialStoreError('set');
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    await c.onPetsReady(TOKEN, [LUMI]).catch(() => undefined);
    await tick();
    expect(c.screen).toBe('keyring');
    await fireEvent.click(button('重新登录')!);
    expect(c.screen).toBe('qr');
    expect(c.pendingToken).toBeNull();
  });

  it('a stored sign-in whose token cannot be read says so instead of signing out, and retries', async () => {
    storeBinding(bindingOf(LUMI));
    host.secretFailure.get = credentialStoreError('get', 'locked', 'the credential store is locked');
    const c = renderPanel();
    await until(() => c.screen === 'keyring', 'the keyring message');
    await tick();
    expect(screen.getByRole('alert').textContent).toContain(
      '无法读取登录信息：系统钥匙环已锁定，或解锁请求被取消。请解锁钥匙环后重试。',
    );
    expect(stored()).toMatchObject({ active_pet_id: 'lumi' });
    host.secretFailure = {};
    await fireEvent.click(button('重试')!);
    await until(() => c.screen === 'chat', 'the chat');
    expect(c.binding?.token).toBe(TOKEN);
  });

  it('any other failure to read the token still counts as signed out', async () => {
    storeBinding(bindingOf(LUMI));
    host.secretFailure.get = new Error('bridge gone');
    const c = renderPanel();
    await until(() => c.screen === 'qr');
  });
});

describe('pet state', () => {
  const shared = () =>
    host.emitted
      .filter((e) => e.event === 'pet-state')
      .map((e) => e.payload as { endpoint: string; pet_id: unknown; state: { mood?: string } });

  it('every state of the bound pet the panel obtains goes to the other windows, without the token', async () => {
    storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen === 'chat');
    // The first read at start.
    expect(shared()).toEqual([{ endpoint: svc.url, pet_id: 'lumi', state: stateOf(LUMI) }]);

    // Pushed with an answer (a poke, a chat).
    svc.states.set('lumi', stateOf(LUMI, { mood: 'excited', message: '戳到啦' }));
    svc.server.tools.pet_interact = async (_args, extra) => {
      await extra.sendNotification({
        method: 'notifications/resources/updated',
        params: { uri: 'pet://current/state' },
      });
      return { content: [] };
    };
    await service.pet_interact({ token: TOKEN, pet_id: 'lumi', type: 'poke' });
    await until(() => shared().length === 2, 'the pushed state shared');
    expect(shared()[1]).toMatchObject({
      endpoint: svc.url,
      pet_id: 'lumi',
      state: { mood: 'excited', message: '戳到啦' },
    });

    // Read by the refresh.
    svc.states.set('lumi', stateOf(LUMI, { mood: 'sleepy' }));
    vi.advanceTimersByTime(5000);
    await until(() => shared().length === 3, 'the refreshed state shared');
    expect(shared()[2].state.mood).toBe('sleepy');

    // Another pet's state is held but not passed on.
    await c.applyPetState(stateOf(CORAL, { mood: 'grumpy' }));
    await settle();
    expect(shared()).toHaveLength(3);
    expect(JSON.stringify(host.emitted)).not.toContain(TOKEN);
  });

  it('a state of another pet changes the shown state but not the stored binding', async () => {
    storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen === 'chat');
    const before = localStorage.getItem(BINDING_KEY);
    await c.applyPetState(stateOf(CORAL, { mood: 'grumpy' }));
    expect(c.petState?.id).toBe('coral');
    expect(c.binding?.active_pet.name).toBe('Lumi');
    expect(localStorage.getItem(BINDING_KEY)).toBe(before);
  });

  it('refresh ticks do not wait for each other', async () => {
    storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen === 'chat');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const original = svc.server.state;
    svc.server.state = async () => (await gate, original());
    const reads = svc.server.count('resources/read');
    vi.advanceTimersByTime(5000);
    await until(() => svc.server.count('resources/read') === reads + 1);
    vi.advanceTimersByTime(5000);
    await until(() => svc.server.count('resources/read') === reads + 2, 'a second read while the first waits');
    release();
  });

  it('when applying a state fails, the tick subscribes again and applies once more', async () => {
    storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen === 'chat');
    svc.states.set('lumi', stateOf(LUMI, { name: 'Renamed' }));
    host.secretFailure.set = new Error('keyring locked');
    let subscribed = svc.callsOf('pet_subscribe').length;
    vi.advanceTimersByTime(5000);
    await until(() => svc.callsOf('pet_subscribe').length === subscribed + 1, 'a new subscription');
    host.secretFailure = {};
    svc.states.set('lumi', stateOf(LUMI, { name: 'Renamed again' }));
    subscribed = svc.callsOf('pet_subscribe').length;
    vi.advanceTimersByTime(5000);
    await until(() => c.binding?.active_pet.name === 'Renamed again');
    expect(svc.callsOf('pet_subscribe')).toHaveLength(subscribed);
    expect(stored()).toMatchObject({ active_pet: { name: 'Renamed again' } });
  });

  it('after the service forgot the session, the held pet is subscribed again', async () => {
    storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen === 'chat');
    // A restarted service knows no session of before.
    (svc.server as unknown as { sessions: Map<string, unknown> }).sessions.clear();
    svc.subscribed = undefined;
    vi.advanceTimersByTime(5000);
    await until(() => svc.callsOf('pet_subscribe').length === 2, 'the renewed subscription');
    expect(svc.callsOf('pet_subscribe')[1]).toEqual({ token: TOKEN, pet_id: 'lumi' });
    await until(() => c.petState?.id === 'lumi');
  });
});

describe('title bar', () => {
  it.each([
    { name: 'signed out', binding: null, unlink: false, badge: false },
    { name: 'bound', binding: bindingOf(LUMI), unlink: true, badge: false },
    {
      name: 'adopter mode',
      binding: bindingOf(LUMI, { mode: 'adopter', local_url: 'http://127.0.0.1:1/mcp' }),
      unlink: true,
      badge: true,
    },
  ])('$name: "退出" $unlink, badge $badge, close always', async ({ binding, unlink, badge }) => {
    const c = renderPanel();
    await until(() => c.screen === 'qr');
    if (binding) c.onAdopted(binding, null);
    await tick();
    expect(button('退出') !== null).toBe(unlink);
    expect(screen.queryByText('🏠 领养') !== null).toBe(badge);
    expect(screen.getByText('🐾 tidewisp')).toBeTruthy();
    host.commandAnswers.set('hide_panel', new Error('refused'));
    await fireEvent.click(button('关闭')!);
    await settle();
    expect(host.commands.at(-1)?.name).toBe('hide_panel');
  });

  it('teardown stops the refresh', async () => {
    storeBinding(bindingOf(LUMI));
    const c = renderPanel();
    await until(() => c.screen === 'chat');
    expect(c.refreshing).toBe(true);
    cleanup();
    expect(c.refreshing).toBe(false);
    expect(screenOf(c)).toBe('chat');
  });
});
