import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import type { CallToolResult } from '@modelcontextprotocol/sdk/types.js';
import { host } from '../testing/fakeHost';
import { startPetServer, type PetServer } from '../testing/petServer';
import { closeSession } from '../service';
import type { Binding, PetState } from '../service';
import ChatView, { KEPT_MESSAGES } from './ChatView.svelte';

vi.mock('../host-api', async () => (await import('../testing/fakeHost')).hostApiModule);

// The service fixture runs in this process: node's own fetch classes, not the DOM's.
await vi.hoisted(async () => (await import('../testing/nodeFetch')).useNodeFetch());

const TOKEN = 'tok-9d2f7a61c3e04b58';
const binding: Binding = {
  token: TOKEN,
  active_pet_id: 'lumi-1',
  active_pet: { id: 'lumi-1', name: '露米', appearance: { emoji: '🪼' } },
};
const state: PetState = { id: 'lumi-1', name: '小水母', appearance: { emoji: '🐙' }, activity: 'idle', mood: 'happy' };

let server: PetServer;

beforeAll(async () => {
  server = await startPetServer();
});

afterAll(async () => {
  await closeSession();
  await server.stop();
});

beforeEach(() => {
  host.reset();
  host.serviceUrl = server.url;
  server.tools = {};
  server.received.length = 0;
});

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await closeSession();
});

const reply = (...texts: string[]): CallToolResult => ({
  content: [{ type: 'text', text: texts.join('') }],
  structuredContent: { messages: texts.map((text) => ({ type: 'text', text })) },
});

/** Tool calls the service received with this name, their arguments in order. */
function calls(name: string): Record<string, unknown>[] {
  return server.received
    .filter((r) => r.message?.method === 'tools/call' && r.message.params.name === name)
    .map((r) => r.message.params.arguments);
}

/** A promise with its resolve and reject outside. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function view(props: { binding?: Binding; petState?: PetState | null } = {}) {
  const r = render(ChatView, { props: { binding, petState: null, ...props } });
  const textarea = r.container.querySelector('textarea')!;
  const send = screen.getByRole('button', { name: '发送' }) as HTMLButtonElement;
  const bubbles = () =>
    [...r.container.querySelectorAll('.row')].map(
      (row) => `${row.getAttribute('data-role')}:${row.querySelector('.bubble, .note')!.textContent}`,
    );
  const type = (value: string) => fireEvent.input(textarea, { target: { value } });
  return { ...r, textarea, send, bubbles, type };
}

describe('header', () => {
  it.each([
    { name: 'no pet state: paw and the bound pet name', petState: null, avatar: '🐾', title: '露米' },
    { name: 'state with emoji and name', petState: state, avatar: '🐙', title: '小水母' },
    { name: 'state without emoji or name', petState: { id: 'lumi-1' }, avatar: '🐾', title: '露米' },
    {
      name: 'state with unusable values',
      petState: { id: 'lumi-1', name: 42, appearance: { emoji: '' } } as unknown as PetState,
      avatar: '🐾',
      title: '露米',
    },
  ])('$name', ({ petState, avatar, title }) => {
    const { container } = view({ petState });
    expect(container.querySelector('.header .avatar')!.textContent).toBe(avatar);
    expect(container.querySelector('.header .name')!.textContent).toBe(title);
    expect(screen.getByTitle('戳一下').textContent).toBe('👆');
  });

  it('follows a new pet state', async () => {
    const r = view();
    await r.rerender({ binding, petState: state });
    expect(r.container.querySelector('.header .avatar')!.textContent).toBe('🐙');
    expect(r.container.querySelector('.header .name')!.textContent).toBe('小水母');
  });
});

describe('sending', () => {
  it('shows the empty-state text until the first message', () => {
    const r = view();
    expect(screen.getByText('和你的宠物打个招呼吧～')).toBeTruthy();
    expect(r.bubbles()).toEqual([]);
  });

  it.each([
    {
      name: 'Enter sends the trimmed text',
      input: '  你好呀\n',
      key: { key: 'Enter' },
      sent: '你好呀',
      prevented: true,
    },
    {
      name: 'Shift+Enter keeps editing',
      input: '你好',
      key: { key: 'Enter', shiftKey: true },
      sent: null,
      prevented: false,
    },
    {
      name: 'Enter while an input method composes',
      input: 'ni',
      key: { key: 'Enter', isComposing: true },
      sent: null,
      prevented: false,
    },
    {
      name: 'Enter on spaces and line breaks only',
      input: ' \n\t ',
      key: { key: 'Enter' },
      sent: null,
      prevented: true,
    },
    { name: 'another key', input: '你好', key: { key: 'a' }, sent: null, prevented: false },
  ])('$name', async ({ input, key, sent, prevented }) => {
    server.tools.pet_chat = () => reply('嗯嗯');
    const r = view();
    await r.type(input);
    const notPrevented = await fireEvent.keyDown(r.textarea, key);
    expect(notPrevented).toBe(!prevented);
    if (sent === null) {
      await new Promise((res) => setTimeout(res, 50));
      expect(calls('pet_chat')).toEqual([]);
      expect(r.bubbles()).toEqual([]);
      expect(r.textarea.value).toBe(input);
    } else {
      await waitFor(() => expect(r.bubbles()).toEqual([`user:${sent}`, 'pet:嗯嗯']));
      expect(r.textarea.value).toBe('');
      expect(calls('pet_chat')).toEqual([
        { token: TOKEN, pet_id: 'lumi-1', session_id: expect.any(String), message: sent },
      ]);
    }
  });

  it.each([
    { input: '', disabled: true },
    { input: '   \n  ', disabled: true },
    { input: ' 好 ', disabled: false },
  ])('send button with input $input.length characters: disabled $disabled', async ({ input, disabled }) => {
    const r = view();
    await r.type(input);
    expect(r.send.disabled).toBe(disabled);
  });

  it('the button sends like Enter', async () => {
    server.tools.pet_chat = () => reply('来啦');
    const r = view();
    await r.type('在吗');
    await fireEvent.click(r.send);
    await waitFor(() => expect(r.bubbles()).toEqual(['user:在吗', 'pet:来啦']));
  });

  it.each([
    { name: 'two texts are joined with nothing between', result: reply('你好', '，我在这里'), shown: '你好，我在这里' },
    { name: 'three texts keep their order', result: reply('一', '二', '三'), shown: '一二三' },
    { name: 'a reply without text leaves an empty bubble', result: { content: [] }, shown: '' },
    { name: 'markup shows as plain text', result: reply('<b>hi</b>'), shown: '<b>hi</b>' },
  ])('$name', async ({ result, shown }) => {
    server.tools.pet_chat = () => result as CallToolResult;
    const r = view();
    await r.type('hi');
    await fireEvent.keyDown(r.textarea, { key: 'Enter' });
    await waitFor(() => expect(r.send.disabled).toBe(true));
    await waitFor(() => expect(r.textarea.disabled).toBe(false));
    expect(r.bubbles()).toEqual(['user:hi', `pet:${shown}`]);
    expect(r.container.querySelector('.row.pet b')).toBeNull();
    expect(r.container.querySelector('.cursor')).toBeNull();
  });

  it('while sending: input and button disabled, cursor in the empty reply, a second send does nothing', async () => {
    const gate = deferred<CallToolResult>();
    server.tools.pet_chat = () => gate.promise;
    const r = view({ petState: null });
    await r.type('第一句');
    await fireEvent.keyDown(r.textarea, { key: 'Enter' });
    await waitFor(() => expect(calls('pet_chat')).toHaveLength(1));
    expect(r.textarea.disabled).toBe(true);
    expect(r.send.disabled).toBe(true);
    expect(r.bubbles()).toEqual(['user:第一句', 'pet:▋']);
    expect(r.container.querySelector('.row.pet .msg-avatar')!.textContent).toBe('🐾');

    await r.type('第二句');
    await fireEvent.keyDown(r.textarea, { key: 'Enter' });
    await fireEvent.click(r.send);
    gate.resolve(reply('好的'));
    await waitFor(() => expect(r.bubbles()).toEqual(['user:第一句', 'pet:好的']));
    expect(calls('pet_chat')).toHaveLength(1);
    await waitFor(() => expect(r.textarea.disabled).toBe(false));
    await waitFor(() => expect(document.activeElement).toBe(r.textarea));
  });

  const refuseChat = () =>
    (host.before = (req) => {
      if (
        Buffer.from(req.body as Uint8Array)
          .toString()
          .includes('"pet_chat"')
      )
        throw new Error('network error: connection refused');
    });
  it.each([
    {
      name: 'a failed call',
      fail: () => Promise.reject(new Error('model crashed')),
      note: '（宠物暂时无法回复）',
      kept: '',
    },
    {
      name: 'an answer flagged isError',
      fail: async (): Promise<CallToolResult> => ({
        content: [{ type: 'text', text: `今日对话额度已用完 ${TOKEN}` }],
        isError: true,
      }),
      note: '（宠物暂时无法回复：今日对话额度已用完 [redacted]）',
      kept: '',
    },
    {
      name: 'a service out of reach',
      refuse: true,
      note: '（宠物暂时无法回复：无法连接到宠物服务，请检查网络或稍后再试）',
      kept: '在吗',
    },
  ])('$name: a note of the failure, never a bubble of the pet', async ({ fail, refuse, note, kept }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    if (fail) server.tools.pet_chat = fail as () => Promise<CallToolResult>;
    if (refuse) refuseChat();
    const r = view();
    await r.type('在吗');
    await fireEvent.keyDown(r.textarea, { key: 'Enter' });
    await waitFor(() => expect(r.bubbles()).toEqual(['user:在吗', `failed:${note}`]));
    expect(r.container.querySelector('.row.pet')).toBeNull();
    expect(r.textarea.disabled).toBe(false);
    // What did not reach the service stays in the input, ready to send again.
    expect(r.textarea.value).toBe(kept);
    await r.type('再试一次');
    expect(r.send.disabled).toBe(false);
    // No log line holds the token.
    for (const call of vi.mocked(console.error).mock.calls) expect(call.map(String).join(' ')).not.toContain(TOKEN);
  });

  it('a poke that cannot reach the service says so; the next one that does clears it', async () => {
    host.before = (req) => {
      if (
        Buffer.from(req.body as Uint8Array)
          .toString()
          .includes('"pet_interact"')
      )
        throw new Error('network error: connection refused');
    };
    server.tools.pet_interact = async () => ({ content: [] });
    const r = view();
    await fireEvent.click(screen.getByRole('button', { name: '戳一下' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('无法连接到宠物服务，请检查网络或稍后再试'));
    host.before = null;
    await fireEvent.click(screen.getByRole('button', { name: '戳一下' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(r.bubbles()).toEqual([]);
  });

  it('a poke refused by the service shows nothing', async () => {
    server.tools.pet_interact = async () => ({ content: [{ type: 'text', text: 'no' }], isError: true });
    view();
    await fireEvent.click(screen.getByRole('button', { name: '戳一下' }));
    await waitFor(() => expect(calls('pet_interact')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('one chat session id per view: kept between messages, new after leaving and coming back', async () => {
    server.tools.pet_chat = () => reply('嗯');
    const say = async (r: ReturnType<typeof view>, text: string, count: number) => {
      await r.type(text);
      await fireEvent.keyDown(r.textarea, { key: 'Enter' });
      await waitFor(() => expect(r.bubbles()).toHaveLength(count));
      await waitFor(() => expect(r.textarea.disabled).toBe(false));
    };
    const first = view();
    await say(first, '一', 2);
    await say(first, '二', 4);
    first.unmount();
    cleanup();
    const second = view();
    expect(second.bubbles()).toEqual([]);
    expect(screen.getByText('和你的宠物打个招呼吧～')).toBeTruthy();
    await say(second, '三', 2);
    const ids = calls('pet_chat').map((a) => a.session_id as string);
    expect(ids).toHaveLength(3);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  it('keeps the latest messages only: the oldest rows go, the newer ones stay on screen untouched', async () => {
    server.tools.pet_chat = (args) => reply(`回${String(args.message)}`);
    const r = view();
    const exchanges = KEPT_MESSAGES / 2 + 3;
    let kept: Element | null = null;
    for (let n = 1; n <= exchanges; n++) {
      await r.type(`第${n}句`);
      await fireEvent.keyDown(r.textarea, { key: 'Enter' });
      await waitFor(() => expect(r.bubbles().at(-1)).toBe(`pet:回第${n}句`));
      await waitFor(() => expect(r.textarea.disabled).toBe(false));
      // A row of the fifth exchange, which stays to the end.
      if (n === 5) kept = [...r.container.querySelectorAll('.row')].at(-1)!;
    }
    const expected = Array.from({ length: exchanges }, (_, k) => [`user:第${k + 1}句`, `pet:回第${k + 1}句`]).flat();
    expect(r.bubbles()).toEqual(expected.slice(-KEPT_MESSAGES));
    expect(r.container.querySelectorAll('.row')).toHaveLength(KEPT_MESSAGES);
    expect(kept!.isConnected).toBe(true);
    expect(kept!.textContent).toContain('回第5句');
    expect(calls('pet_chat')).toHaveLength(exchanges);
  });

  it('each message and each reply text scrolls the list smoothly to the bottom, 30 ms later', async () => {
    const scrolls: { at: number; arg: unknown }[] = [];
    const start = Date.now();
    vi.spyOn(HTMLElement.prototype, 'scrollTo').mockImplementation(function (this: HTMLElement, arg: unknown) {
      scrolls.push({ at: Date.now() - start, arg });
    } as never);
    server.tools.pet_chat = () => reply('a', 'b');
    const r = view();
    await r.type('hi');
    await fireEvent.keyDown(r.textarea, { key: 'Enter' });
    expect(scrolls).toEqual([]);
    await waitFor(() => expect(scrolls).toHaveLength(3));
    await new Promise((res) => setTimeout(res, 60));
    expect(scrolls).toHaveLength(3);
    for (const s of scrolls) {
      expect(s.arg).toEqual({ top: expect.any(Number), behavior: 'smooth' });
      expect(s.at).toBeGreaterThanOrEqual(29);
    }
    const list = r.container.querySelector('.messages')!;
    expect(scrolls.every((s) => (s.arg as { top: number }).top === list.scrollHeight)).toBe(true);
  });
});

describe('poke', () => {
  it('sends the poke with the binding and changes nothing on screen', async () => {
    const r = view({ petState: state });
    const before = r.container.innerHTML;
    await fireEvent.click(screen.getByTitle('戳一下'));
    await waitFor(() => expect(calls('pet_interact')).toEqual([{ token: TOKEN, pet_id: 'lumi-1', type: 'poke' }]));
    expect(r.container.innerHTML).toBe(before);
  });

  it('a failed poke is ignored, and pokes run while a chat waits', async () => {
    const gate = deferred<CallToolResult>();
    server.tools.pet_chat = () => gate.promise;
    server.tools.pet_interact = () => Promise.reject(new Error('pet asleep'));
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const r = view();
      await r.type('hi');
      await fireEvent.keyDown(r.textarea, { key: 'Enter' });
      await waitFor(() => expect(calls('pet_chat')).toHaveLength(1));
      await fireEvent.click(screen.getByTitle('戳一下'));
      await fireEvent.click(screen.getByTitle('戳一下'));
      await waitFor(() => expect(calls('pet_interact')).toHaveLength(2));
      gate.resolve(reply('ok'));
      await waitFor(() => expect(r.bubbles()).toEqual(['user:hi', 'pet:ok']));
      await new Promise((res) => setTimeout(res, 20));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
