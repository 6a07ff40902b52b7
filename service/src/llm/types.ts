import type { Mood } from '../mood.js';

export interface ChatTurn {
  role: 'user' | 'pet';
  text: string;
}

/** Everything a responder may use to answer one chat message. */
export interface ReplyContext {
  petName: string;
  persona: string;
  mood: Mood;
  history: ChatTurn[];
  message: string;
}

export interface Reply {
  messages: string[];
  /** Which responder produced it: "offline", "claude", "codex", "ollama". */
  source: string;
}

export interface Responder {
  readonly name: string;
  /** `signal` ends the work early when the caller gave up (the chat request was cancelled). */
  reply(ctx: ReplyContext, signal?: AbortSignal): Promise<Reply>;
}
