// A pet service for panel tests: the loopback MCP server beside it with sign-in, pet and
// state tools whose answers each test scripts. Every tool call is recorded in order.
import type { CallToolResult } from '@modelcontextprotocol/sdk/types.js';
import { startPetServer, STATE_URI, type PetServer } from './petServer';
import type { PetState, PetSummary } from '../service';

export type ToolName =
  | 'auth_qr_create'
  | 'auth_qr_poll'
  | 'auth_google_start'
  | 'auth_google_poll'
  | 'pet_select'
  | 'pet_adopt'
  | 'pet_subscribe';

/** A tool result flagged isError, with the service's text. */
export class Refusal {
  constructor(readonly text: string) {}
}

/** An answer: a JSON value for the text content, an Error to fail the request with, or a Refusal. */
export type Scripted = unknown | ((args: Record<string, unknown>, n: number) => unknown | Promise<unknown>);

export interface ScriptedService {
  server: PetServer;
  url: string;
  /** Every tool call, in the order received. */
  calls: { name: string; args: Record<string, unknown> }[];
  answers: Partial<Record<ToolName, Scripted>>;
  /** States by pet id; the resource shows the last subscribed pet's. */
  states: Map<unknown, PetState>;
  /** When set, reading the state fails. */
  stateFailure: Error | null;
  subscribed: unknown;
  callsOf(name: ToolName): Record<string, unknown>[];
  stop(): Promise<void>;
}

const text = (value: unknown): CallToolResult => ({ content: [{ type: 'text', text: JSON.stringify(value) }] });

export const PETS: PetSummary[] = [
  { id: 'lumi', name: 'Lumi', appearance: { emoji: '🪼', pet_type: '水母', color: '#92ecff' }, viewer_role: 'owner' },
  { id: 'coral', name: 'Coral', appearance: { emoji: '🐙', pet_type: '章鱼', color: '#ff8fa3' }, viewer_role: 'owner' },
  { id: 'nori', name: 'Nori', appearance: { emoji: '🐢', pet_type: '海龟', color: '#8fd694' }, viewer_role: 'owner' },
];

export function stateOf(pet: PetSummary, extra: Partial<PetState> = {}): PetState {
  return {
    id: pet.id,
    name: pet.name,
    activity: 'idle',
    mood: 'happy',
    message: null,
    appearance: pet.appearance,
    viewer_role: 'owner',
    training_mode: 'basic',
    ...extra,
  };
}

export async function startScriptedService(): Promise<ScriptedService> {
  const counts = new Map<string, number>();
  const svc: ScriptedService = {
    server: null as unknown as PetServer,
    url: '',
    calls: [],
    answers: {
      auth_qr_create: { qr_image_url: 'data:image/png;base64,iVBORw0KGgo=', scene_id: 'scene-1', expires_in: 120 },
      auth_qr_poll: { status: 'pending' },
      auth_google_start: (args: Record<string, unknown>) => ({
        auth_url: `https://accounts.example.test/signin/${String(args.session_id)}`,
      }),
      auth_google_poll: { status: 'pending' },
    },
    states: new Map(PETS.map((p) => [p.id, stateOf(p)])),
    stateFailure: null,
    subscribed: undefined,
    callsOf(name) {
      return svc.calls.filter((c) => c.name === name).map((c) => c.args);
    },
    async stop() {
      await svc.server.stop();
    },
  };
  const tool =
    (name: ToolName, after?: (args: Record<string, unknown>) => void) => async (args: Record<string, unknown>) => {
      svc.calls.push({ name, args });
      const n = (counts.get(name) ?? 0) + 1;
      counts.set(name, n);
      const scripted = svc.answers[name];
      const answer = typeof scripted === 'function' ? await scripted(args, n) : scripted;
      if (answer instanceof Error) throw answer;
      if (answer instanceof Refusal) return { content: [{ type: 'text' as const, text: answer.text }], isError: true };
      after?.(args);
      return text(answer ?? 'done');
    };
  svc.server = await startPetServer({
    tools: {
      auth_qr_create: tool('auth_qr_create'),
      auth_qr_poll: tool('auth_qr_poll'),
      auth_google_start: tool('auth_google_start'),
      auth_google_poll: tool('auth_google_poll'),
      pet_select: tool('pet_select'),
      pet_adopt: tool('pet_adopt'),
      pet_subscribe: tool('pet_subscribe', (args) => (svc.subscribed = args.pet_id)),
    },
    state: () => {
      if (svc.stateFailure) throw svc.stateFailure;
      const state = svc.states.get(svc.subscribed);
      if (!state) throw new Error('not subscribed');
      return { contents: [{ uri: STATE_URI, mimeType: 'application/json', text: JSON.stringify(state) }] };
    },
  });
  svc.url = svc.server.url;
  return svc;
}
