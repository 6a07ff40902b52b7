import { createHash } from 'node:crypto';
import type { Mood } from '../mood.js';
import type { Reply, ReplyContext, Responder } from './types.js';

/**
 * The built-in responder used when no language-model tool is available. It recognises a few
 * topics, answers in the pet's voice and tints the answer with its mood. The choice among
 * the phrasings is a hash of the message and the conversation's length: the same
 * conversation always gets the same answers, a new message usually a different one.
 */

interface Topic {
  words: string[];
  lines: string[];
}

const TOPICS: Topic[] = [
  {
    words: ['你好', '您好', '嗨', '哈喽', '早上好', '晚上好', 'hello', 'hi', 'hey'],
    lines: [
      '你好呀！我是{name}，今天也要一起漂浮哦。',
      '嗨～见到你真开心，{name}在这里！',
      '你来啦！我刚刚在吐泡泡呢。',
    ],
  },
  {
    words: ['名字', '你是谁', '叫什么', 'who are you', 'your name'],
    lines: ['我是{name}，一只住在你桌面上的小水母。', '我叫{name}呀，记住了吗？咕噜～'],
  },
  {
    words: ['吃', '饿', '饭', '零食', 'eat', 'food', 'hungry'],
    lines: [
      '我最爱吃浮游生物啦，你也要好好吃饭哦！',
      '说到吃的…我的触手都在摇了！',
      '饿了就去吃点东西吧，我帮你看着桌面。',
    ],
  },
  {
    words: ['睡', '困', '晚安', '累', 'sleep', 'tired', 'night'],
    lines: ['累了就休息一下吧，我会轻轻发光陪着你。', '晚安～做个软乎乎的好梦。', '打个哈欠…我们一起歇一会儿吧。'],
  },
  {
    words: ['难过', '伤心', '不开心', '烦', '哭', 'sad', 'upset'],
    lines: ['抱抱你！不开心的事就让它随海浪漂走吧。', '我一直在这里陪你，慢慢来就好。', '给你一个软软的水母抱抱～'],
  },
  {
    words: ['喜欢', '爱', '可爱', '谢谢', '棒', 'love', 'cute', 'thank'],
    lines: ['嘿嘿，我也最喜欢你啦！', '被你夸得我都要发光了～', '谢谢你！我的伞盖都变暖了。'],
  },
  {
    words: ['工作', '学习', '写代码', '作业', '忙', 'work', 'study', 'code'],
    lines: ['加油！忙完了记得来戳戳我。', '你专心做事，我在旁边安静地漂。', '休息一下眼睛吧，看看我转圈圈～'],
  },
  {
    words: ['天气', '下雨', '太阳', '冷', '热', 'weather', 'rain'],
    lines: ['不管外面天气怎样，桌面上永远是晴朗的海。', '记得照顾好自己，冷了加衣服哦。'],
  },
];

const GENERAL = [
  '咕噜咕噜…我在认真听呢！',
  '真的吗？再多和我说说吧。',
  '嗯嗯，我记下啦～',
  '哇，听起来很有意思！',
  '我在这里陪着你，慢慢说。',
  '这个问题让我想了好一会儿…你觉得呢？',
];

const MOOD_TAILS: Record<Mood, string[]> = {
  neutral: [''],
  happy: ['', '嘿嘿～'],
  excited: ['✨', '我好兴奋呀！'],
  grumpy: ['…不过我还有点小情绪。', '哼。'],
  sleepy: ['呼…有点困了。', 'zzz…'],
};

/** Latin words must stand alone ("hi" is not in "this"); Chinese ones may sit anywhere. */
function mentions(text: string, word: string): boolean {
  if (/^[a-z ]+$/.test(word)) return new RegExp(`\\b${word}\\b`).test(text);
  return text.includes(word);
}

function pick<T>(items: readonly T[], seed: number): T {
  return items[seed % items.length]!;
}

function seedOf(text: string, turn: number): number {
  return createHash('sha256').update(`${turn}\u0000${text}`).digest().readUInt32BE(0);
}

export function offlineReply(ctx: ReplyContext): string {
  const text = ctx.message.toLowerCase();
  const seed = seedOf(ctx.message.trim(), ctx.history.length);
  const topic = TOPICS.find((t) => t.words.some((w) => mentions(text, w)));
  let line = pick(topic ? topic.lines : GENERAL, seed);
  if (!topic && /[?？吗呢]\s*$/.test(ctx.message))
    line = pick(['好问题！让我吐个泡泡想想…', '嗯…我也不太确定，我们一起想想吧？'], seed);
  line = line.replace('{name}', ctx.petName);
  return line + pick(MOOD_TAILS[ctx.mood], seed >>> 8);
}

export class OfflineResponder implements Responder {
  readonly name = 'offline';
  async reply(ctx: ReplyContext): Promise<Reply> {
    return { messages: [offlineReply(ctx)], source: 'offline' };
  }
}
