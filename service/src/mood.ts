/**
 * How a pet's mood, activity and speech-bubble message evolve. Pure functions of the stored
 * pet and the current time, so every rule here can be checked with a hand-set clock.
 */

export const MOODS = ['neutral', 'happy', 'grumpy', 'sleepy', 'excited'] as const;
export type Mood = (typeof MOODS)[number];
export type Activity = 'idle' | 'walk' | 'think' | 'talk';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

/** How long a message stays in the pet's speech bubble. */
export const MESSAGE_TTL_MS = 30_000;
/** How long a poked pet swims about ("walk") before it floats idly again. */
export const POKE_WALK_MS = 4_000;
/**
 * How long a pet keeps talking after its chat reply. Longer than the 5 s in which the desktop
 * pet reads its state again, so the pet on the desktop is always seen talking.
 */
export const TALK_MS = 6_000;
/** Pokes closer together than this count as one streak. */
export const POKE_STREAK_GAP_MS = 20_000;
/** Pokes in one streak that make any pet grumpy. */
export const POKES_TO_GRUMPY = 5;

/** Strong moods fade: after `after` ms a mood becomes `next`. */
const FADES: Partial<Record<Mood, { after: number; next: Mood }>> = {
  excited: { after: 10 * MINUTE, next: 'happy' },
  happy: { after: 40 * MINUTE, next: 'neutral' },
  grumpy: { after: 20 * MINUTE, next: 'neutral' },
  sleepy: { after: 60 * MINUTE, next: 'neutral' },
};

/** Quiet time after which a pet dozes off at night, and at any time of day. */
const NIGHT_DOZE_MS = 15 * MINUTE;
const DAY_DOZE_MS = 8 * HOUR;

export interface MoodInputs {
  mood: string;
  mood_at: number;
  last_interaction_at: number;
}

export function isMood(value: string): value is Mood {
  return (MOODS as readonly string[]).includes(value);
}

/** Night in the service's local time zone: 23:00 to 06:59. */
export function isNight(now: number): boolean {
  const h = new Date(now).getHours();
  return h >= 23 || h < 7;
}

/** The mood the pet shows now: its stored mood faded over time, or sleepy when left alone. */
export function currentMood(pet: MoodInputs, now: number): Mood {
  const quiet = now - pet.last_interaction_at;
  if (quiet >= DAY_DOZE_MS || (isNight(now) && quiet >= NIGHT_DOZE_MS)) return 'sleepy';
  let mood: Mood = isMood(pet.mood) ? pet.mood : 'neutral';
  let at = pet.mood_at;
  for (let fade = FADES[mood]; fade && now - at >= fade.after; fade = FADES[mood]) {
    at += fade.after;
    mood = fade.next;
  }
  return mood;
}

export function currentMessage(pet: { message: string | null; message_at: number }, now: number): string | null {
  if (!pet.message) return null;
  return now - pet.message_at < MESSAGE_TTL_MS ? pet.message : null;
}

export function restingActivity(
  pet: { last_poke_at: number; message?: string | null; message_at?: number },
  now: number,
): Activity {
  if (pet.last_poke_at > 0 && now - pet.last_poke_at < POKE_WALK_MS) return 'walk';
  // A poke sets its message at the moment of the poke; a later message is a chat reply.
  const replyAt = pet.message_at ?? 0;
  if (pet.message && replyAt > pet.last_poke_at && now - replyAt < TALK_MS) return 'talk';
  return 'idle';
}

const POKE_LINES: Record<Mood, readonly string[]> = {
  happy: ['嘿嘿，好痒～', '咕噜咕噜～', '你来啦！'],
  excited: ['再戳我要发光啦！', '✨转圈圈✨', '好开心呀！'],
  neutral: ['唔…被你戳醒了', '醒了醒了～', '嗯？怎么啦'],
  grumpy: ['别戳啦，哼！', '戳太多次啦！', '我要生气了！'],
  sleepy: ['呼…呼…', '让我再睡会儿', 'zzz…'],
};

const FORGIVE_LINES = ['哼，原谅你啦', '好吧，不生气了', '下次轻点戳哦'];

export interface PokeOutcome {
  mood: Mood;
  message: string;
  streak: number;
}

/** What a poke does to a pet in `mood`, given the pokes just before it. */
export function poke(mood: Mood, previous: { poke_streak: number; last_poke_at: number }, now: number): PokeOutcome {
  const streak =
    previous.last_poke_at > 0 && now - previous.last_poke_at < POKE_STREAK_GAP_MS ? previous.poke_streak + 1 : 1;
  const pick = (lines: readonly string[]) => lines[(streak - 1) % lines.length]!;
  if (streak >= POKES_TO_GRUMPY) return { mood: 'grumpy', message: pick(POKE_LINES.grumpy), streak };
  switch (mood) {
    case 'sleepy':
      return { mood: 'neutral', message: pick(POKE_LINES.neutral), streak };
    case 'neutral':
      return { mood: 'happy', message: pick(POKE_LINES.happy), streak };
    case 'happy':
    case 'excited':
      return { mood: 'excited', message: pick(POKE_LINES.excited), streak };
    case 'grumpy':
      return { mood: 'neutral', message: pick(FORGIVE_LINES), streak };
  }
}

const KIND_WORDS = ['喜欢', '爱你', '可爱', '谢谢', '棒', '好看', '乖', '抱抱', 'love', 'cute', 'thank', 'good'];
const UNKIND_WORDS = ['讨厌', '笨', '坏蛋', '丑', '滚', '烦', 'hate', 'stupid', 'ugly'];

/** The mood after the user said `text` to a pet in `mood`. */
export function moodAfterChat(mood: Mood, text: string): Mood {
  const t = text.toLowerCase();
  if (UNKIND_WORDS.some((w) => t.includes(w))) return 'grumpy';
  if (KIND_WORDS.some((w) => t.includes(w))) return mood === 'happy' || mood === 'excited' ? 'excited' : 'happy';
  if (mood === 'sleepy') return 'neutral';
  return mood;
}

/** Display width: CJK, emoji and other wide characters count two, the rest one. */
function width(ch: string): number {
  const cp = ch.codePointAt(0)!;
  return cp >= 0x1100 ? 2 : 1;
}

/**
 * The first words of a reply, short enough for the one-line speech bubble above the pet
 * (about twelve Chinese characters): the first sentence, cut with an ellipsis when longer.
 */
export function firstWords(reply: string, budget = 24): string {
  const text = reply.replace(/\s+/g, ' ').trim();
  const sentence = /^(.+?(?:[。！？!?…~～]+|[.;；](?=\s|$)))/u.exec(text)?.[1] ?? text;
  const chars = Array.from(sentence.trim());
  const total = chars.reduce((sum, ch) => sum + width(ch), 0);
  if (total <= budget) return chars.join('');
  let used = 0;
  let out = '';
  for (const ch of chars) {
    const w = width(ch);
    if (used + w > budget - 2) break; // room for the ellipsis
    used += w;
    out += ch;
  }
  // Rather end at a pause (comma, space) in the second half than in the middle of a word.
  const pause = Math.max(out.lastIndexOf('，'), out.lastIndexOf(','), out.lastIndexOf('、'), out.lastIndexOf(' '));
  if (pause >= out.length / 2) out = out.slice(0, pause);
  return out.trimEnd() + '…';
}
