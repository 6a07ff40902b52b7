import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import type { CallToolResult } from '@modelcontextprotocol/sdk/types.js';
import { host } from '../testing/fakeHost';
import { STATE_URI, startPetServer, type PetServer } from '../testing/petServer';
import {
  BINDING_KEY,
  closeSession,
  LOCAL_ENDPOINT,
  loadBinding,
  readPetState,
  saveBinding,
  TOKEN_SECRET_NAME,
} from '../service';
import type { Binding, PetState } from '../service';
import { composeCommandLine, preferredTool, toolLabel, UNSAFE_PET_ID_TEXT, UnsafeCommandValue } from './adopter';
import { unprovenText } from './adopterSetup.svelte';
import { localProof } from '../service/localProof';
import { localProofTool } from '../testing/localProofTool';
import AdopterSetup from './AdopterSetup.svelte';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

// The service fixture runs in this process: node's own fetch classes, not the DOM's.
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

const TOKEN = 'tok_Zx8Qv3LmN0pR5sT7uW9yB1cD';
const binding: Binding = {
  token: TOKEN,
  active_pet_id: 'lumi',
  active_pet: {
    id: 'lumi',
    name: '露米',
    appearance: { emoji: '🪼', color: '#92ecff' },
    viewer_role: 'owner',
    training_mode: 'basic',
  },
};
const LOCAL_STATE = { id: 'lumi', name: '露米', activity: 'idle', mood: 'happy', appearance: { emoji: '🪼' } };

let remote: PetServer;
let local: PetServer;

beforeAll(async () => {
  remote = await startPetServer();
  local = await startPetServer({
    state: () => ({ contents: [{ uri: STATE_URI, mimeType: 'application/json', text: JSON.stringify(LOCAL_STATE) }] }),
  });
});

afterAll(async () => {
  await closeSession();
  await remote.stop();
  await local.stop();
});

beforeEach(async () => {
  host.reset();
  host.serviceUrl = remote.url;
  // The local service's fixed address, served by a fixture on a free port.
  host.reroute = (url) => (url === LOCAL_ENDPOINT ? local.url : url);
  for (const s of [remote, local]) {
    s.tools = {};
    s.received.length = 0;
  }
  // The user's own local service: it holds the token and proves it.
  local.tools.local_proof = localProofTool(TOKEN);
  localStorage.clear();
  // Every test starts on the remote endpoint.
  const { switchEndpoint, remoteEndpoint } = await import('../service');
  await switchEndpoint(remoteEndpoint());
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function calls(server: PetServer, name: string): Record<string, unknown>[] {
  return server.received
    .filter((r) => r.message?.method === 'tools/call' && r.message.params.name === name)
    .map((r) => r.message.params.arguments);
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

function view({ tools = ['claude'] as unknown, listening = true as unknown } = {}) {
  host.commandAnswers.set('detect_local_llm', tools);
  host.commandAnswers.set('check_local_tidewisp', listening);
  const onAdopted = vi.fn<(b: Binding, s: PetState | null) => void>();
  const onCancel = vi.fn();
  const r = render(AdopterSetup, { props: { binding, onAdopted, onCancel } });
  const text = () => r.container.textContent ?? '';
  return { ...r, onAdopted, onCancel, text };
}

const found = async () => (await screen.findByText('检测到本地 LLM')).closest('[data-screen]')!;
const connectButton = () => screen.getByRole('button', { name: /检测并切换到领养模式|连接中…/ }) as HTMLButtonElement;

describe('command line', () => {
  it.each([
    { tools: ['claude'], preferred: 'claude', llm: false },
    { tools: ['codex'], preferred: 'codex', llm: false },
    { tools: ['ollama'], preferred: 'ollama', llm: true },
    { tools: ['ollama', 'codex'], preferred: 'codex', llm: false },
    { tools: ['codex', 'claude'], preferred: 'claude', llm: false },
    { tools: ['ollama', 'claude', 'codex'], preferred: 'claude', llm: false },
    { tools: ['llamafile', 'ollama'], preferred: 'llamafile', llm: false },
  ])('tools $tools: prefers $preferred', ({ tools, preferred, llm }) => {
    expect(preferredTool(tools)).toBe(preferred);
    const line = composeCommandLine(binding, tools);
    expect(line).toBe(`npx @tidewisp/tidewisp-pet start --pet-id lumi${llm ? ' --llm ollama' : ''} --port 18789`);
  });

  it.each([
    { id: 'lumi', word: 'lumi' },
    { id: 'pet-42_a.b', word: 'pet-42_a.b' },
    { id: '.hidden', word: '.hidden' },
    { id: 'A'.repeat(128), word: 'A'.repeat(128) },
    { id: 7, word: '7' },
    { id: 0, word: '0' },
  ])('pet id $id is safe to paste: --pet-id $word', ({ id, word }) => {
    expect(composeCommandLine({ active_pet_id: id }, ['claude'])).toBe(
      `npx @tidewisp/tidewisp-pet start --pet-id ${word} --port 18789`,
    );
  });

  it.each([
    // What a hostile service lists: the end of a bracketed paste, Ctrl-C, a command and CR.
    { id: 'x\u001b[201~\u0003touch /tmp/pwned\r' },
    { id: 'lumi\n' },
    { id: 'lumi\u0085' },
    { id: 'lumi\u009b201~' },
    { id: 'lumi\u007f' },
    { id: 'a b' },
    { id: 'x;rm -rf ~' },
    { id: "$(id)'`" },
    { id: '*' },
    { id: '-rf' },
    { id: '--token=x' },
    { id: '' },
    { id: 'é' },
    { id: 'A'.repeat(129) },
    { id: -3 },
    { id: 1.5 },
    { id: null },
    { id: { toString: () => 'lumi' } },
  ])("pet id $id is refused with the screen's text", ({ id }) => {
    expect(() => composeCommandLine({ active_pet_id: id as never }, ['claude'])).toThrow(
      new UnsafeCommandValue(UNSAFE_PET_ID_TEXT),
    );
  });

  it.each([0, 65536, 1.5, Number.NaN])('port %s is refused', (port) => {
    expect(() => composeCommandLine(binding, ['claude'], port)).toThrow(UnsafeCommandValue);
  });

  it('the command line never holds the token, whatever the tools', () => {
    for (const tools of [['claude'], ['ollama'], ['codex', 'ollama']])
      expect(composeCommandLine(binding, tools)).not.toContain(TOKEN);
  });

  it('the proof is reckoned as the reference service reckons it (a fixed example both sides check)', async () => {
    expect(await localProof(TOKEN, '127.0.0.1:18789', '0123456789abcdef0123456789abcdef')).toBe(
      'b2cd5e1bb485e9fcefc05ff56b6279fb3385b343e077a7737480226b4c1b9171',
    );
  });

  it.each([
    ['claude', 'Claude CLI (Anthropic)'],
    ['codex', 'Codex CLI (OpenAI)'],
    ['ollama', 'Ollama (本地模型)'],
    ['llamafile', 'llamafile'],
    ['toString', 'toString'],
  ])('tool %s is labelled %s', (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });
});

describe('detection', () => {
  it('shows the detecting text until the host answers', async () => {
    const gate = deferred<string[]>();
    const r = view({ tools: () => gate.promise });
    expect(screen.getByText('检测本地环境…')).toBeTruthy();
    expect(screen.getByText('🏠 领养模式')).toBeTruthy();
    gate.resolve(['codex']);
    await found();
    expect(screen.queryByText('检测本地环境…')).toBeNull();
    expect(host.commands.filter((c) => c.name === 'detect_local_llm')).toEqual([
      { name: 'detect_local_llm', args: {} },
    ]);
    expect(r.text()).toContain('✓ Codex CLI (OpenAI)');
  });

  it('nothing found: the warning, the advice and the two download links', async () => {
    const r = view({ tools: [] });
    await screen.findByText('未检测到本地 LLM');
    expect(r.text()).toContain('领养模式需要本地安装 Claude CLI、Codex CLI 或 Ollama。安装任意一种后重新打开此页面。');
    const links = [...r.container.querySelectorAll('a')].map((a) => [
      a.textContent,
      a.getAttribute('href'),
      a.getAttribute('target'),
    ]);
    expect(links).toEqual([
      ['Claude CLI 下载', expect.stringMatching(/^https:\/\/docs\.anthropic\.com\//), '_blank'],
      ['Ollama 下载', 'https://ollama.com/', '_blank'],
    ]);
    expect(screen.queryByRole('button', { name: '检测并切换到领养模式' })).toBeNull();
  });

  it.each([
    { tools: ['codex', 'claude'], chips: ['✓ Codex CLI (OpenAI)', '✓ Claude CLI (Anthropic)'], llm: false },
    { tools: ['ollama'], chips: ['✓ Ollama (本地模型)'], llm: true },
    { tools: ['ollama', 'codex'], chips: ['✓ Ollama (本地模型)', '✓ Codex CLI (OpenAI)'], llm: false },
    { tools: ['claude', 7, 'ollama'], chips: ['✓ Claude CLI (Anthropic)', '✓ Ollama (本地模型)'], llm: false },
  ])('found $tools: chips in the host order, command for the preferred tool', async ({ tools, chips, llm }) => {
    const r = view({ tools });
    await found();
    expect([...r.container.querySelectorAll('.chip')].map((c) => c.textContent)).toEqual(chips);
    const shown = r.container.querySelector('.command')!.textContent;
    expect(shown).toBe(`npx @tidewisp/tidewisp-pet start --pet-id lumi${llm ? ' --llm ollama' : ''} --port 18789`);
    for (const t of [
      '① 在终端运行以下命令启动本地宠物服务',
      '② 连接本地服务',
      '首次运行会自动从云端下载宠物配置（约 30 秒）。服务启动后端口 18789 会保持监听。',
    ]) {
      expect(r.text()).toContain(t);
    }
    expect(r.text()).toContain(
      '领养模式下宠物完全运行在你的电脑上，云端不再消费 token。你可以在面板的"退出"后重新扫码切回云端模式。',
    );
  });

  it.each([
    { name: 'the command fails', tools: new Error('host went away') },
    { name: 'the answer is no list', tools: { claude: true } },
  ])('when $name: says so and can detect again', async ({ tools }) => {
    const r = view({ tools });
    await screen.findByText('本地环境检测失败');
    expect(r.text()).toMatch(/无法检测本地安装的 LLM 工具：\S/);
    host.commandAnswers.set('detect_local_llm', ['ollama']);
    await fireEvent.click(screen.getByRole('button', { name: '重新检测' }));
    await found();
    expect(host.commands.filter((c) => c.name === 'detect_local_llm')).toHaveLength(2);
  });

  it('detects afresh each time the screen is opened', async () => {
    const first = view({ tools: [] });
    await screen.findByText('未检测到本地 LLM');
    first.unmount();
    cleanup();
    view({ tools: ['ollama'] });
    await found();
    expect(host.commands.filter((c) => c.name === 'detect_local_llm')).toHaveLength(2);
  });

  it('"返回" calls onCancel, at any time', async () => {
    const r = view({ tools: () => new Promise(() => {}) });
    await fireEvent.click(screen.getByRole('button', { name: '返回' }));
    expect(r.onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('what is shown and copied', () => {
  it('never holds the token; "复制" writes exactly the command shown', async () => {
    const writeText = vi.fn(async (_: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const r = view({ tools: ['ollama'] });
    await found();
    expect(r.container.innerHTML).not.toContain(TOKEN);
    await fireEvent.click(screen.getByRole('button', { name: '复制' }));
    const line = 'npx @tidewisp/tidewisp-pet start --pet-id lumi --llm ollama --port 18789';
    expect(writeText).toHaveBeenCalledWith(line);
    expect(r.container.querySelector('.command')!.textContent).toBe(line);
    expect(r.container.innerHTML).not.toContain(TOKEN);
  });

  it('a hostile pet id: the error instead of a command line, nothing to copy, no control character on screen', async () => {
    const writeText = vi.fn(async (_: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const hostile = { ...binding, active_pet_id: 'x\u001b[201~\u0003touch /tmp/pwned\r' };
    host.commandAnswers.set('detect_local_llm', ['claude']);
    host.commandAnswers.set('check_local_tidewisp', true);
    const r = render(AdopterSetup, { props: { binding: hostile, onAdopted: vi.fn(), onCancel: vi.fn() } });
    await found();
    expect(r.container.querySelector('[data-command-error]')!.textContent).toBe(UNSAFE_PET_ID_TEXT);
    expect(r.container.querySelector('.command')).toBeNull();
    expect(screen.queryByRole('button', { name: '复制' })).toBeNull();
    // eslint-disable-next-line no-control-regex -- control characters are what this looks for
    expect(r.container.textContent).not.toMatch(/[\u0000-\u001f\u007f-\u009f]/);
    expect(r.container.textContent).not.toContain('pwned');
    expect(writeText).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'a refused write', clipboard: { writeText: async () => Promise.reject(new Error('denied')) } },
    { name: 'no clipboard at all', clipboard: undefined },
  ])('copying fails silently: $name', async ({ clipboard }) => {
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const r = view();
      await found();
      const before = r.container.innerHTML;
      await fireEvent.click(screen.getByRole('button', { name: '复制' }));
      await new Promise((res) => setTimeout(res, 20));
      expect(r.container.innerHTML).toBe(before);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});

describe('connecting', () => {
  it('success: subscribes on the local service, saves adopter mode, hands over, and stays local', async () => {
    await saveBinding(binding);
    const r = view();
    await found();
    await fireEvent.click(connectButton());
    await waitFor(() => expect(r.onAdopted).toHaveBeenCalledTimes(1));

    expect(host.commands.filter((c) => c.name === 'check_local_tidewisp')).toEqual([
      { name: 'check_local_tidewisp', args: { port: 18789 } },
    ]);
    expect(calls(local, 'pet_subscribe')).toEqual([{ token: TOKEN, pet_id: 'lumi' }]);
    expect(calls(remote, 'pet_subscribe')).toEqual([]);
    // It proved itself first, on the same session, with a fresh nonce.
    const asked = local.received
      .filter((q) => q.message?.method === 'tools/call')
      .map((q) => [q.message.params.name, q.sessionId]);
    expect(asked).toEqual([
      ['local_proof', asked[1][1]],
      ['pet_subscribe', asked[1][1]],
    ]);
    expect(calls(local, 'local_proof')[0].nonce).toMatch(/^[0-9a-f]{64}$/);
    const adopted = { ...binding, mode: 'adopter', local_url: 'http://127.0.0.1:18789/mcp' };
    expect(r.onAdopted).toHaveBeenCalledWith(adopted, LOCAL_STATE);
    expect(await loadBinding()).toEqual(adopted);
    expect(localStorage.getItem(BINDING_KEY)).not.toContain(TOKEN);
    expect(host.secrets.get(TOKEN_SECRET_NAME)).toBe(TOKEN);
    expect(r.container.querySelector('[role="alert"]')).toBeNull();

    // The panel's later calls go to the local service.
    local.received.length = 0;
    remote.received.length = 0;
    expect(await readPetState()).toEqual(LOCAL_STATE);
    expect(local.count('resources/read')).toBe(1);
    expect(remote.received).toEqual([]);
  });

  it('nothing listening: the error text, no service call, and the button is free again', async () => {
    const r = view({ listening: false });
    await found();
    await fireEvent.click(connectButton());
    await screen.findByText('无法连接到 127.0.0.1:18789，请先在终端运行上方命令');
    expect(host.sent).toEqual([]);
    expect(connectButton().disabled).toBe(false);
    expect(connectButton().textContent!.trim()).toBe('检测并切换到领养模式');
    expect(r.onAdopted).not.toHaveBeenCalled();

    // Started meanwhile: the next click connects, and the old error goes.
    host.commandAnswers.set('check_local_tidewisp', true);
    await fireEvent.click(connectButton());
    await waitFor(() => expect(r.onAdopted).toHaveBeenCalledTimes(1));
    expect(screen.queryByText(/无法连接到/)).toBeNull();
  });

  it('the port check itself failing: says so, stays on the remote service', async () => {
    const r = view({ listening: new Error('probe crashed') });
    await found();
    await fireEvent.click(connectButton());
    await screen.findByText('无法检测 127.0.0.1:18789：Error: probe crashed');
    expect(host.sent).toEqual([]);
    expect(r.onAdopted).not.toHaveBeenCalled();
  });

  it('shows "连接中…" and stays disabled while the attempt runs', async () => {
    const gate = deferred<CallToolResult>();
    local.tools.pet_subscribe = () => gate.promise;
    const r = view();
    await found();
    await fireEvent.click(connectButton());
    await waitFor(() => expect(calls(local, 'pet_subscribe')).toHaveLength(1));
    expect(connectButton().textContent!.trim()).toBe('连接中…');
    expect(connectButton().disabled).toBe(true);
    gate.resolve({ content: [] });
    await waitFor(() => expect(r.onAdopted).toHaveBeenCalledTimes(1));
  });

  it.each([
    {
      name: 'subscribing fails',
      arrange: () => (local.tools.pet_subscribe = () => Promise.reject(new Error(`no pet for token ${TOKEN}`))),
      shown: /^连接成功但初始化失败：McpError: MCP error -32603: no pet for token \[redacted\]$/,
    },
    {
      // A local service started with another token refuses the subscription: that is no connection.
      name: 'the local service refuses the token',
      arrange: () =>
        (local.tools.pet_subscribe = async () => ({
          content: [{ type: 'text' as const, text: `令牌无效：${TOKEN}` }],
          isError: true,
        })),
      shown: /^连接成功但初始化失败：ToolError: 令牌无效：\[redacted\]$/,
    },
    {
      name: 'saving fails',
      arrange: () => (host.secretFailure.set = new Error('keyring locked')),
      shown: /^连接成功但初始化失败：Error: keyring locked$/,
    },
  ])('$name: the error text, back on the remote service, stored binding unchanged', async ({ arrange, shown }) => {
    await saveBinding(binding);
    const storedBefore = localStorage.getItem(BINDING_KEY);
    arrange();
    const r = view();
    await found();
    await fireEvent.click(connectButton());
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(shown);
    expect(r.onAdopted).not.toHaveBeenCalled();
    expect(localStorage.getItem(BINDING_KEY)).toBe(storedBefore);
    host.secretFailure = {};
    expect(await loadBinding()).toEqual(binding);
    await waitFor(() => expect(connectButton().disabled).toBe(false));

    // The panel's next call goes to the remote service again.
    local.received.length = 0;
    remote.received.length = 0;
    await readPetState();
    expect(remote.count('resources/read')).toBe(1);
    expect(local.received).toEqual([]);
  });

  it('leaving while connecting keeps nothing and returns to the remote service', async () => {
    await saveBinding(binding);
    const gate = deferred<CallToolResult>();
    local.tools.pet_subscribe = () => gate.promise;
    const r = view();
    await found();
    await fireEvent.click(connectButton());
    await waitFor(() => expect(calls(local, 'pet_subscribe')).toHaveLength(1));
    r.unmount();
    gate.resolve({ content: [] });
    await waitFor(async () => {
      remote.received.length = 0;
      await readPetState();
      expect(remote.count('resources/read')).toBe(1);
    });
    expect(r.onAdopted).not.toHaveBeenCalled();
    expect(await loadBinding()).toEqual(binding);
  });

  it.each([
    { name: 'a squatter that does not know the question', proof: undefined },
    { name: 'a squatter that answers with another token', proof: localProofTool('someone-elses-token') },
    {
      name: 'a squatter that refuses',
      proof: async () => ({ content: [{ type: 'text' as const, text: 'no' }], isError: true }),
    },
    { name: 'a relay answering for another address', proof: localProofTool(TOKEN, '127.0.0.1:18800') },
  ])('$name gets no token: the screen says so, nothing is stored, back on the remote service', async ({ proof }) => {
    await saveBinding(binding);
    const storedBefore = localStorage.getItem(BINDING_KEY);
    if (proof) local.tools.local_proof = proof;
    else delete local.tools.local_proof;
    const r = view();
    await found();
    await fireEvent.click(connectButton());
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(unprovenText(18789));
    expect(r.onAdopted).not.toHaveBeenCalled();
    expect(JSON.stringify(local.received)).not.toContain(TOKEN);
    expect(calls(local, 'pet_subscribe')).toEqual([]);
    expect(localStorage.getItem(BINDING_KEY)).toBe(storedBefore);
    expect(await loadBinding()).toEqual(binding);
    remote.received.length = 0;
    await readPetState();
    expect(remote.count('resources/read')).toBe(1);
  });
});
