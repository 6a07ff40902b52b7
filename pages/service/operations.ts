// One page-side operation per tool of the pet service, each with the tool's name, and the
// state read. What each answer means to the pages is decided here, nowhere else.
import type { Client } from '@modelcontextprotocol/sdk/client/index.js';
import type { CallToolResult } from '@modelcontextprotocol/sdk/types.js';
import { pageSession, REQUEST_OPTIONS, type ServiceSession } from './session';
import type { GoogleSignIn, PetId, PetState, QrSignIn, SignInStatus } from './types';
import { isScrubbable, redact } from './redact';

/** Makes sure no error text that leaves this module holds the caller's token. */
function withoutSecret(err: unknown, secret: unknown): unknown {
  if (!isScrubbable(secret)) return err;
  const scrub = (text: string) => redact(text, secret);
  if (typeof err === 'string') return scrub(err);
  if (err instanceof Error) {
    if (err.message.includes(secret)) err.message = scrub(err.message);
    if (err.stack?.includes(secret)) err.stack = scrub(err.stack);
    const withData = err as Error & { data?: unknown };
    if (withData.data !== undefined) {
      try {
        if (JSON.stringify(withData.data)?.includes(secret)) withData.data = undefined;
      } catch {
        withData.data = undefined;
      }
    }
  }
  return err;
}

/** The service refused a tool call (a result flagged isError); the message is the service's own text. */
export class ToolError extends Error {
  constructor(
    readonly tool: string,
    message: string,
  ) {
    super(message);
    this.name = 'ToolError';
  }
}

/** The error for a refused call: the result's texts, or the tool's name when it gave none. */
function toolError(tool: string, result: CallToolResult): ToolError {
  const text = textItems(result.content).join('\n').trim();
  return new ToolError(tool, text || `${tool} failed`);
}

/**
 * Calls a tool. A result flagged isError fails the call with the service's own text, except
 * for the sign-in tools (`acceptRefusal`), whose JSON answers are read as they are.
 */
async function callTool(
  session: ServiceSession,
  name: string,
  args: Record<string, unknown>,
  acceptRefusal = false,
): Promise<CallToolResult> {
  try {
    const call = (c: Client) => c.callTool({ name, arguments: args }, undefined, REQUEST_OPTIONS);
    // A call with the token goes only to a service that may have it (see runAsHolder).
    const result = (
      typeof args.token === 'string' ? await session.runAsHolder(args.token, call) : await session.run(call)
    ) as CallToolResult;
    if (result.isError === true && !acceptRefusal) throw toolError(name, result);
    return result;
  } catch (err) {
    throw withoutSecret(err, args.token);
  }
}

/** The texts of a list's items that are objects with type "text" and a text string, in order. */
function textItems(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) {
    if (item && typeof item === 'object' && item.type === 'text' && typeof item.text === 'string') out.push(item.text);
  }
  return out;
}

/** The answer of a sign-in tool: the first text item of the content, parsed as JSON. */
function jsonAnswer<T>(result: CallToolResult): T {
  const [text] = textItems(result.content);
  if (text === undefined) throw new Error('missing tool result content');
  try {
    return JSON.parse(text) as T;
  } catch {
    // The parser's own message quotes the text, which may hold a token.
    throw new Error('tool result content is not valid JSON');
  }
}

/** The reply texts of a chat answer: the first of three readings that gives any text. */
function chatTexts(result: CallToolResult): string[] {
  const structured = result.structuredContent as { messages?: unknown } | undefined;
  const fromStructured = textItems(structured && typeof structured === 'object' ? structured.messages : undefined);
  if (fromStructured.length > 0) return fromStructured;
  const content: unknown[] = Array.isArray(result.content) ? result.content : [];
  const only = content.length === 1 ? textItems(content) : [];
  if (only.length === 1) {
    try {
      const value: unknown = JSON.parse(only[0]);
      const inner = Array.isArray(value)
        ? textItems(value)
        : value && typeof value === 'object'
          ? textItems((value as { messages?: unknown }).messages)
          : [];
      if (inner.length > 0) return inner;
    } catch {
      // plain prose: read as content below
    }
  }
  return textItems(content);
}

export function auth_qr_create(
  _args: Record<string, never> = {},
  session: ServiceSession = pageSession,
): Promise<QrSignIn> {
  return callTool(session, 'auth_qr_create', {}, true).then((r) => jsonAnswer<QrSignIn>(r));
}

export function auth_qr_poll(args: { scene_id: string }, session: ServiceSession = pageSession): Promise<SignInStatus> {
  return callTool(session, 'auth_qr_poll', { scene_id: args.scene_id }, true).then((r) => jsonAnswer<SignInStatus>(r));
}

export function auth_google_start(
  args: { session_id: string },
  session: ServiceSession = pageSession,
): Promise<GoogleSignIn> {
  return callTool(session, 'auth_google_start', { session_id: args.session_id }, true).then((r) =>
    jsonAnswer<GoogleSignIn>(r),
  );
}

export function auth_google_poll(
  args: { session_id: string },
  session: ServiceSession = pageSession,
): Promise<SignInStatus> {
  return callTool(session, 'auth_google_poll', { session_id: args.session_id }, true).then((r) =>
    jsonAnswer<SignInStatus>(r),
  );
}

// The answers of these are not read: any result counts as done, unless it is flagged isError.

export async function pet_select(
  args: { token: string; pet_id: PetId; device_id: string },
  session: ServiceSession = pageSession,
): Promise<void> {
  await callTool(session, 'pet_select', { token: args.token, pet_id: args.pet_id, device_id: args.device_id });
}

export async function pet_adopt(
  args: { token: string; pet_id: PetId; device_id: string },
  session: ServiceSession = pageSession,
): Promise<void> {
  await callTool(session, 'pet_adopt', { token: args.token, pet_id: args.pet_id, device_id: args.device_id });
}

export async function pet_subscribe(
  args: { token: string; pet_id: PetId },
  session: ServiceSession = pageSession,
): Promise<void> {
  await callTool(session, 'pet_subscribe', { token: args.token, pet_id: args.pet_id });
}

export async function pet_interact(
  args: { token: string; pet_id: PetId; type: string },
  session: ServiceSession = pageSession,
): Promise<void> {
  await callTool(session, 'pet_interact', { token: args.token, pet_id: args.pet_id, type: args.type });
}

/**
 * Sends the user's chat message. The reply texts are handed to `onText` one at a time, in
 * order, and also returned; the reply may be empty.
 */
export async function pet_chat(
  args: { token: string; pet_id: PetId; session_id: string; message: string },
  onText?: (text: string) => void,
  session: ServiceSession = pageSession,
): Promise<string[]> {
  const result = await callTool(session, 'pet_chat', {
    token: args.token,
    pet_id: args.pet_id,
    session_id: args.session_id,
    message: args.message,
  });
  const texts = chatTexts(result);
  for (const text of texts) onText?.(text);
  return texts;
}

/** The bound pet's current state, or null on any failure. Never fails. */
export function readPetState(session: ServiceSession = pageSession): Promise<PetState | null> {
  return session.readPetState();
}
