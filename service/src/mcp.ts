import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import {
  ErrorCode,
  SubscribeRequestSchema,
  UnsubscribeRequestSchema,
  type CallToolResult,
} from '@modelcontextprotocol/sdk/types.js';
import QRCode from 'qrcode';
import { z } from 'zod';
import { PetError, petKey, type Pets, type PetIdValue } from './pets.js';
import { SignInError, type Provider, type SignIns } from './signin.js';
import { STATE_URI, VERSION } from './generated/contract.js';
import { localProof, NONCE_FORM, PROOF_TOOL } from './proof.js';

export { STATE_URI } from './generated/contract.js';
export const SERVER_NAME = 'tidewisp-pet';
export const SERVER_VERSION = VERSION;
/** JSON-RPC code for an unknown resource, as the MCP standard recommends. */
const RESOURCE_NOT_FOUND = -32002;

export type Mode = 'serve' | 'adopter';

/** What one MCP session remembers: the pet it follows and whether it asked for updates. */
export interface SessionState {
  id: string | undefined;
  pet: { userId: number; petId: string; idValue: PetIdValue } | undefined;
  resourceSubscribed: boolean;
}

export interface McpDeps {
  pets: Pets;
  signIns: SignIns;
  mode: Mode;
  /** Addresses of the approval pages. */
  approveUrl(sceneId: string): string;
  browserUrl(sessionId: string): string;
  /** For tests of clients: tools that answer every call with a refusal (isError). */
  refuseTools?: ReadonlySet<string>;
  /**
   * Adopter mode: the token this service was started for and the address it listens on, with
   * which it answers `local_proof` (see proof.ts). Without it the tool is not offered.
   */
  localProof?: { token: string; authority: () => string };
}

/** The text of a refusal that `refuseTools` asked for. */
export function testRefusal(tool: string): string {
  return `服务拒绝了这次操作（${tool}）`;
}

const token = z.string().min(1).max(512).describe('the sign-in token from auth_*_poll');
const petId = z
  .union([z.string().min(1).max(128), z.number().int()])
  .describe("the pet's id, as listed in pets or adoptable_pets");
const deviceId = z.string().min(1).max(200).describe("this device's id");

/**
 * A JSON-RPC error with this code and message. (The SDK's McpError would put its own
 * "MCP error <code>:" in front, which the client then adds a second time.)
 */
function rpcError(code: number, message: string): Error {
  return Object.assign(new Error(message), { code });
}

function json(value: Record<string, unknown>): CallToolResult {
  return { content: [{ type: 'text', text: JSON.stringify(value) }], structuredContent: value };
}

function failure(message: string): CallToolResult {
  return { content: [{ type: 'text', text: message }], isError: true };
}

/** Runs a tool body; failures meant for people become isError results with their text. */
async function guarded(body: () => Promise<CallToolResult> | CallToolResult): Promise<CallToolResult> {
  try {
    return await body();
  } catch (e) {
    if (e instanceof PetError || e instanceof SignInError) return failure(e.message);
    throw e;
  }
}

const ADOPTER_NO_SIGN_IN = '本地领养模式不提供登录：请使用启动命令里的令牌。';

/** One MCP server for one session: the pet tools, the sign-in tools and the state resource. */
export function createMcpServer(deps: McpDeps, session: SessionState): McpServer {
  const { pets, signIns } = deps;
  const server = new McpServer(
    { name: SERVER_NAME, version: SERVER_VERSION, title: 'tidewisp 宠物服务' },
    {
      capabilities: { resources: { subscribe: true } },
      instructions:
        'Sign in with auth_qr_create/auth_qr_poll or auth_google_start/auth_google_poll, then pet_select or pet_adopt, ' +
        `pet_subscribe, and read ${STATE_URI}. pet_chat and pet_interact change the pet; updates of ${STATE_URI} ` +
        'are sent inside their answers.',
      maxToolInputElements: 64,
    },
  );
  const refused = deps.refuseTools;
  if (refused && refused.size > 0) {
    const register = server.registerTool.bind(server);
    server.registerTool = ((name: string, config: unknown, callback: unknown) =>
      register(
        name,
        config as never,
        (refused.has(name) ? () => failure(testRefusal(name)) : callback) as never,
      )) as typeof server.registerTool;
  }

  const signInTool = <T>(body: () => T | Promise<T>) =>
    guarded(async () => (deps.mode === 'adopter' ? failure(ADOPTER_NO_SIGN_IN) : (body() as Promise<CallToolResult>)));

  const signInStatus = (provider: Provider, id: string): CallToolResult => {
    const poll = signIns.poll(provider, id);
    if (poll.status !== 'approved') return json(poll);
    const owned = pets.ownedSummaries(poll.userId);
    return owned.length
      ? json({ status: 'ok', token: poll.token, pets: owned })
      : json({ status: 'empty', token: poll.token, adoptable_pets: pets.adoptable(poll.userId) });
  };

  server.registerTool(
    'auth_qr_create',
    {
      title: 'Create a sign-in QR code',
      description:
        'Creates a QR sign-in. Answers {qr_image_url: PNG data URL, scene_id, expires_in: seconds}. The QR code ' +
        'encodes the approval page; poll with auth_qr_poll.',
      inputSchema: {},
    },
    () =>
      signInTool(async () => {
        const { sceneId, expiresIn } = signIns.createQr();
        const qr = await QRCode.toDataURL(deps.approveUrl(sceneId), {
          errorCorrectionLevel: 'M',
          margin: 2,
          width: 240,
        });
        return json({ qr_image_url: qr, scene_id: sceneId, expires_in: expiresIn });
      }),
  );

  server.registerTool(
    'auth_qr_poll',
    {
      title: 'Poll a QR sign-in',
      description:
        'Status of a QR sign-in: "pending"; "ok" with token and pets; "empty" with token and adoptable_pets; ' +
        '"expired" with message.',
      inputSchema: { scene_id: z.string().min(1).max(128) },
    },
    ({ scene_id }) => signInTool(() => signInStatus('wechat', scene_id)),
  );

  server.registerTool(
    'auth_google_start',
    {
      title: 'Start a browser sign-in',
      description: "Starts a sign-in in the browser for the caller's random session_id (a UUID). Answers {auth_url}.",
      inputSchema: { session_id: z.string().min(1).max(128) },
    },
    ({ session_id }) =>
      signInTool(() => {
        signIns.startBrowser(session_id);
        return json({ auth_url: deps.browserUrl(session_id) });
      }),
  );

  server.registerTool(
    'auth_google_poll',
    {
      title: 'Poll a browser sign-in',
      description: 'Status of a browser sign-in, with the same answers as auth_qr_poll.',
      inputSchema: { session_id: z.string().min(1).max(128) },
    },
    ({ session_id }) => signInTool(() => signInStatus('google', session_id)),
  );

  server.registerTool(
    'pet_adopt',
    {
      title: 'Adopt a pet',
      description: "Adopts a pet from adoptable_pets into the token's account and records this device.",
      inputSchema: { token, pet_id: petId, device_id: deviceId },
    },
    ({ token, pet_id, device_id }) =>
      guarded(() => {
        const pet = pets.adopt(token, pet_id, device_id);
        return { content: [{ type: 'text', text: `已领养 ${pet.name}` }], structuredContent: { pet } };
      }),
  );

  server.registerTool(
    'pet_select',
    {
      title: 'Choose a pet',
      description: "Chooses one of the account's pets for this device.",
      inputSchema: { token, pet_id: petId, device_id: deviceId },
    },
    ({ token, pet_id, device_id }) =>
      guarded(() => {
        const pet = pets.select(token, pet_id, device_id);
        return { content: [{ type: 'text', text: `已选择 ${pet.name}` }], structuredContent: { pet } };
      }),
  );

  const proofKey = deps.localProof;
  if (proofKey) {
    server.registerTool(
      PROOF_TOOL,
      {
        title: 'Show that this service holds the token',
        description:
          'Answers {proof: HMAC-SHA256 of the nonce with the token this service was started for}, so that the desktop ' +
          'pet can tell its own local service from another program on the port before it sends the token.',
        inputSchema: { nonce: z.string().regex(NONCE_FORM).describe('32 to 128 lower-case hexadecimal digits') },
      },
      ({ nonce }) => json({ proof: localProof(proofKey.token, proofKey.authority(), nonce) }),
    );
  }

  server.registerTool(
    'pet_subscribe',
    {
      title: 'Follow a pet',
      description: `Makes ${STATE_URI} on this session show the given pet.`,
      inputSchema: { token, pet_id: petId },
    },
    ({ token, pet_id }) =>
      guarded(() => {
        const { user, row } = pets.owned(token, pet_id);
        session.pet = { userId: user.id, petId: row.pet_id, idValue: pet_id };
        return { content: [{ type: 'text', text: `正在关注 ${row.name}` }] };
      }),
  );

  /** Tells this session's client, inside the current answer, that its pet changed. */
  const pushInAnswer =
    (
      userId: number,
      id: string,
      send: (n: { method: 'notifications/resources/updated'; params: { uri: string } }) => Promise<void>,
    ) =>
    async () => {
      if (session.pet && session.pet.userId === userId && session.pet.petId === id) {
        await send({ method: 'notifications/resources/updated', params: { uri: STATE_URI } });
      }
    };

  server.registerTool(
    'pet_chat',
    {
      title: 'Talk to the pet',
      description:
        "Sends the user's message to the pet and answers its reply, as text content and as structuredContent.messages. " +
        `While it works the pet thinks, then talks; each change of ${STATE_URI} is announced in this answer.`,
      inputSchema: {
        token,
        pet_id: petId,
        session_id: z.string().min(1).max(200).describe("the chat's own id"),
        message: z.string().max(20_000).describe('what the user said'),
      },
      outputSchema: { messages: z.array(z.object({ type: z.literal('text'), text: z.string() })) },
    },
    ({ token, pet_id, session_id, message }, extra) =>
      guarded(async () => {
        const { user, row } = pets.owned(token, pet_id);
        const reply = await pets.chat(
          token,
          pet_id,
          session_id,
          message,
          session.id,
          pushInAnswer(user.id, row.pet_id, (n) => extra.sendNotification(n)),
          extra.signal,
        );
        const items = reply.messages.map((text) => ({ type: 'text' as const, text }));
        return { content: items, structuredContent: { messages: items } };
      }),
  );

  server.registerTool(
    'pet_interact',
    {
      title: 'Interact with the pet',
      description: `Interacts with the pet; type "poke" changes its mood and message, announced in this answer.`,
      inputSchema: { token, pet_id: petId, type: z.enum(['poke']).describe('the interaction: "poke"') },
    },
    ({ token, pet_id, type }, extra) =>
      guarded(async () => {
        const { user, row } = pets.owned(token, pet_id);
        const state = pets.interact(token, pet_id, type, session.id);
        await pushInAnswer(user.id, row.pet_id, (n) => extra.sendNotification(n))().catch(() => undefined);
        return { content: [{ type: 'text', text: state.message ?? '' }], structuredContent: { state } };
      }),
  );

  server.registerResource(
    'pet-state',
    STATE_URI,
    {
      title: '当前宠物状态',
      description:
        'The state of the pet this session follows (pet_subscribe): id, name, activity, mood, message, appearance.',
      mimeType: 'application/json',
    },
    async (uri) => {
      if (!session.pet) {
        throw rpcError(RESOURCE_NOT_FOUND, 'No pet on this session yet: call pet_subscribe first');
      }
      const state = pets.state(session.pet.userId, session.pet.idValue);
      if (!state) throw rpcError(RESOURCE_NOT_FOUND, 'The followed pet no longer exists');
      return { contents: [{ uri: uri.href, mimeType: 'application/json', text: JSON.stringify(state) }] };
    },
  );

  const checkUri = (uri: string) => {
    if (uri !== STATE_URI) throw rpcError(ErrorCode.InvalidParams, `Resource ${uri} not found`);
  };
  server.server.setRequestHandler(SubscribeRequestSchema, async (req) => {
    checkUri(req.params.uri);
    session.resourceSubscribed = true;
    return {};
  });
  server.server.setRequestHandler(UnsubscribeRequestSchema, async (req) => {
    checkUri(req.params.uri);
    session.resourceSubscribed = false;
    return {};
  });

  return server;
}

/** Key of the pet a session follows, for matching change announcements. */
export function followedKey(session: SessionState): string | undefined {
  return session.pet ? petKey(session.pet.userId, session.pet.petId) : undefined;
}
