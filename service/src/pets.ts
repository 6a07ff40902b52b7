import { EventEmitter } from 'node:events';
import { CATALOGUE, findCatalogueEntry, genericEntry, type CatalogueEntry } from './catalogue.js';
import type { Clock } from './clock.js';
import { OfflineResponder } from './llm/offline.js';
import type { Reply, Responder } from './llm/types.js';
import {
  currentMessage,
  currentMood,
  firstWords,
  moodAfterChat,
  poke,
  restingActivity,
  type Activity,
  type Mood,
} from './mood.js';
import type { PetRow, Store } from './store.js';
import { tokenHash } from './tokens.js';

/** A pet id as the client sends it: the service's ids are texts, an adopter's may be numbers. */
export type PetIdValue = string | number;

export interface Appearance {
  color: string;
  emoji: string;
  pet_type: string;
}

export interface PetSummary {
  id: PetIdValue;
  name: string;
  appearance: Appearance;
  viewer_role: string;
  training_mode: string;
}

export interface PetState extends PetSummary {
  activity: Activity;
  mood: Mood;
  message: string | null;
}

export interface User {
  id: number;
  name: string;
}

/** A failure to show to the caller as it is (already worded for people). */
export class PetError extends Error {}

export const MAX_CHAT_CHARS = 2000;
/** Chat turns given to the responder, and the length each is cut to. */
const HISTORY_TURNS = 8;
const HISTORY_TURN_CHARS = 200;

export const VIEWER_OWNER = 'owner';
export const VIEWER_CANDIDATE = 'candidate';

export function petKey(userId: number, petId: string): string {
  return `${userId}/${petId}`;
}

/**
 * The pets: ownership checks, adoption, their live state, chat and pokes. Durable state is in
 * the store; what a pet is doing right now (thinking, talking) is kept here in memory.
 * Every change is announced on `changes` with the pet's key and the session that caused it.
 */
export class Pets {
  readonly changes = new EventEmitter();
  private busy = new Map<string, { activity: Activity; count: number }>();

  constructor(
    private readonly store: Store,
    private readonly clock: Clock,
    private responder: Responder = new OfflineResponder(),
  ) {
    this.changes.setMaxListeners(0);
  }

  setResponder(responder: Responder): void {
    this.responder = responder;
  }

  /** The account holding this token, or a PetError. */
  authenticate(token: string): User {
    const user = token ? this.store.userByTokenHash(tokenHash(token)) : undefined;
    if (!user) throw new PetError('登录已失效或令牌无效，请重新登录。');
    return user;
  }

  /** The caller's own pet, or a PetError that names the pet. */
  owned(token: string, petId: PetIdValue): { user: User; row: PetRow } {
    const user = this.authenticate(token);
    const row = this.store.pet(user.id, String(petId));
    if (!row) throw new PetError(`你的账号下没有这只宠物：${String(petId)}`);
    return { user, row };
  }

  ownedSummaries(userId: number): PetSummary[] {
    return this.store.petsOf(userId).map((row) => summaryOf(row, row.pet_id));
  }

  /** Catalogue pets that this account does not have yet. */
  adoptable(userId: number | null): PetSummary[] {
    const owned = new Set(userId === null ? [] : this.store.petsOf(userId).map((r) => r.pet_id));
    return CATALOGUE.filter((e) => !owned.has(e.id)).map(candidateOf);
  }

  adopt(token: string, petId: PetIdValue, deviceId: string): PetSummary {
    const user = this.authenticate(token);
    const id = String(petId);
    const entry = findCatalogueEntry(id);
    const existing = this.store.pet(user.id, id);
    if (!entry && !existing) throw new PetError(`没有可领养的宠物：${id}`);
    const now = this.clock.now();
    this.store.transaction(() => {
      if (!existing) this.store.insertPet(newPetRow(user.id, entry!, now));
      this.store.touchDevice(user.id, id, deviceId, now);
    });
    return summaryOf(this.store.pet(user.id, id)!, petId);
  }

  /** Adoption from the web page, by account name. */
  adoptForUser(userId: number, entry: CatalogueEntry): boolean {
    const existed = !!this.store.pet(userId, entry.id);
    if (!existed) this.store.insertPet(newPetRow(userId, entry, this.clock.now()));
    return !existed;
  }

  select(token: string, petId: PetIdValue, deviceId: string): PetSummary {
    const { user, row } = this.owned(token, petId);
    this.store.touchDevice(user.id, row.pet_id, deviceId, this.clock.now());
    return summaryOf(row, petId);
  }

  /** Makes sure the holder of `token` has the pet `petId` (adopter mode). */
  ensureLocalPet(token: string, petId: string): void {
    const now = this.clock.now();
    this.store.transaction(() => {
      const hash = tokenHash(token);
      let user = this.store.userByTokenHash(hash);
      if (!user) {
        user = this.store.ensureUser(`owner-${hash.slice(0, 12)}`, now, 'adopter');
        this.store.addToken(hash, user.id, now);
      }
      if (!this.store.pet(user.id, petId)) {
        this.store.insertPet(newPetRow(user.id, findCatalogueEntry(petId) ?? genericEntry(petId), now));
      }
    });
  }

  /** The pet's state now, its id given back exactly as the caller sent it. */
  state(userId: number, petId: PetIdValue): PetState | null {
    const row = this.store.pet(userId, String(petId));
    return row ? this.stateOf(row, petId) : null;
  }

  private stateOf(row: PetRow, idValue: PetIdValue): PetState {
    const now = this.clock.now();
    const busy = this.busy.get(petKey(row.user_id, row.pet_id));
    return {
      ...summaryOf(row, idValue),
      activity: busy ? busy.activity : restingActivity(row, now),
      mood: currentMood(row, now),
      message: currentMessage(row, now),
    };
  }

  interact(token: string, petId: PetIdValue, type: 'poke', origin: string | undefined): PetState {
    const { row } = this.owned(token, petId);
    const now = this.clock.now();
    if (type === 'poke') {
      const outcome = poke(currentMood(row, now), row, now);
      if (outcome.mood !== row.mood) row.mood_at = now;
      row.mood = outcome.mood;
      row.message = outcome.message;
      row.message_at = now;
      row.last_interaction_at = now;
      row.poke_streak = outcome.streak;
      row.last_poke_at = now;
      this.store.savePetState(row);
    }
    this.announce(row, origin);
    return this.stateOf(row, petId);
  }

  /**
   * One chat exchange. The pet thinks while the responder works, then talks with the first
   * words of its reply, then floats idly again; `onChange` hears each step.
   */
  async chat(
    token: string,
    petId: PetIdValue,
    sessionId: string,
    message: string,
    origin: string | undefined,
    onChange: () => Promise<void>,
    signal?: AbortSignal,
  ): Promise<Reply> {
    const { user, row } = this.owned(token, petId);
    const text = message.trim();
    if (!text) throw new PetError('消息不能为空。');
    if (Array.from(text).length > MAX_CHAT_CHARS) throw new PetError(`消息太长了，最多 ${MAX_CHAT_CHARS} 个字。`);

    const key = petKey(user.id, row.pet_id);
    const setActivity = async (activity: Activity) => {
      const b = this.busy.get(key);
      if (b) b.activity = activity;
      this.announce(row, origin);
      await onChange().catch(() => undefined);
    };
    const entry = this.busy.get(key);
    if (entry) entry.count++;
    else this.busy.set(key, { activity: 'think', count: 1 });
    try {
      await setActivity('think');
      const now = this.clock.now();
      const mood = moodAfterChat(currentMood(row, now), text);
      const history = this.store.recentChat(user.id, row.pet_id, HISTORY_TURNS).map((t) => ({
        role: t.role,
        text: Array.from(t.text).slice(0, HISTORY_TURN_CHARS).join(''),
      }));
      let reply: Reply;
      try {
        reply = await this.responder.reply(
          { petName: row.name, persona: row.persona, mood, history, message: text },
          signal,
        );
        if (!reply.messages.length) throw new Error('empty reply');
      } catch {
        reply = await new OfflineResponder().reply({
          petName: row.name,
          persona: row.persona,
          mood,
          history,
          message: text,
        });
      }
      const done = this.clock.now();
      // Re-read: a poke may have landed while the responder worked.
      const fresh = this.store.pet(user.id, row.pet_id) ?? row;
      if (fresh.mood !== mood) fresh.mood_at = done;
      fresh.mood = mood;
      fresh.message = firstWords(reply.messages[0]!);
      fresh.message_at = done;
      fresh.last_interaction_at = done;
      this.store.transaction(() => {
        this.store.savePetState(fresh);
        this.store.addChat(user.id, row.pet_id, sessionId, 'user', text, now);
        this.store.addChat(user.id, row.pet_id, sessionId, 'pet', reply.messages.join('\n'), done);
      });
      Object.assign(row, fresh);
      await setActivity('talk');
      return reply;
    } finally {
      const b = this.busy.get(key)!;
      if (--b.count === 0) this.busy.delete(key);
      else b.activity = 'think';
      this.announce(row, origin);
      await onChange().catch(() => undefined);
    }
  }

  private announce(row: PetRow, origin: string | undefined): void {
    this.changes.emit('change', petKey(row.user_id, row.pet_id), origin);
  }
}

function appearanceOf(e: { color: string; emoji: string; pet_type: string }): Appearance {
  return { color: e.color, emoji: e.emoji, pet_type: e.pet_type };
}

function summaryOf(row: PetRow, idValue: PetIdValue): PetSummary {
  return {
    id: idValue,
    name: row.name,
    appearance: appearanceOf(row),
    viewer_role: VIEWER_OWNER,
    training_mode: row.training_mode,
  };
}

function candidateOf(e: CatalogueEntry): PetSummary {
  return {
    id: e.id,
    name: e.name,
    appearance: appearanceOf(e),
    viewer_role: VIEWER_CANDIDATE,
    training_mode: e.training_mode,
  };
}

function newPetRow(userId: number, e: CatalogueEntry, now: number): PetRow {
  return {
    user_id: userId,
    pet_id: e.id,
    name: e.name,
    color: e.color,
    emoji: e.emoji,
    pet_type: e.pet_type,
    training_mode: e.training_mode,
    persona: e.persona,
    mood: e.mood,
    mood_at: now,
    message: null,
    message_at: 0,
    last_interaction_at: now,
    poke_streak: 0,
    last_poke_at: 0,
    created_at: now,
  };
}
