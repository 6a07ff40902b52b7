/**
 * Turns whatever a language-model tool printed into a pet-sized reply: terminal escapes,
 * spinner redraws, reasoning blocks, Markdown and name labels removed, at most a few short
 * paragraphs kept. Gives an empty list when nothing usable is left.
 */

export const MAX_REPLY_CHARS = 160;
export const MAX_REPLY_PARTS = 3;

const ANSI_CSI = /\x1b\[[0-?]*[ -/]*[@-~]/g;
const ANSI_OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const ANSI_OTHER = /\x1b[@-Z\\-_]?/g;
// Everything below U+0020 except tab and newline, and DEL and the C1 controls.
const CONTROL = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/g;

export function cleanReply(raw: string, petName?: string): string[] {
  let text = raw.replace(ANSI_OSC, '').replace(ANSI_CSI, '').replace(ANSI_OTHER, '');
  text = text.replace(/\r\n/g, '\n');
  // A carriage return redraws the line (spinners, progress): keep what was drawn last.
  text = text
    .split('\n')
    .map((line) => {
      const parts = line.split('\r').filter((p) => p.trim() !== '');
      return parts.length ? parts[parts.length - 1]! : '';
    })
    .join('\n');
  text = text.replace(CONTROL, '');
  // Reasoning that some models print before the answer.
  text = text.replace(/<think(?:ing)?>[\s\S]*?<\/think(?:ing)?>/gi, '');
  text = text.replace(/<think(?:ing)?>[\s\S]*$/i, '');
  text = text.replace(/^\s*Thinking\.\.\.[\s\S]*?\.\.\.done thinking\.\s*/i, '');
  // Markdown that would show up as stray symbols in a chat bubble.
  text = text
    .split('\n')
    .filter((line) => !/^\s*```/.test(line))
    .map((line) =>
      line
        .replace(/^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d+[.)]\s+)/, '')
        .replace(/\*\*(.+?)\*\*/g, '$1')
        .replace(/__(.+?)__/g, '$1')
        .replace(/`([^`]*)`/g, '$1'),
    )
    .join('\n');

  const labels = ['assistant', 'ai', 'pet', '宠物', '你'];
  if (petName) labels.unshift(petName);
  const paragraphs = text
    .split(/\n\s*\n/)
    .map((p) =>
      p
        .replace(/\s*\n\s*/g, ' ')
        .replace(/[ \t]+/g, ' ')
        .trim(),
    )
    .map((p) => stripLabel(p, labels))
    .map(stripQuotes)
    .filter((p) => p !== '');

  const parts: string[] = [];
  let left = MAX_REPLY_CHARS;
  for (const p of paragraphs) {
    if (parts.length === MAX_REPLY_PARTS || left <= 0) break;
    const cut = cutAtSentence(p, left);
    parts.push(cut);
    left -= Array.from(cut).length;
  }
  return parts;
}

function stripLabel(p: string, labels: string[]): string {
  for (const label of labels) {
    const re = new RegExp(`^${escapeRegExp(label)}\\s*[:：]\\s*`, 'i');
    if (re.test(p)) return p.replace(re, '');
  }
  return p;
}

function stripQuotes(p: string): string {
  const pairs: [string, string][] = [
    ['"', '"'],
    ['“', '”'],
    ['「', '」'],
    ["'", "'"],
  ];
  for (const [open, close] of pairs) {
    if (p.length >= 2 && p.startsWith(open) && p.endsWith(close)) return p.slice(open.length, -close.length).trim();
  }
  return p;
}

/** At most `limit` characters, ending at a sentence end when one is near, else with "…". */
function cutAtSentence(p: string, limit: number): string {
  const chars = Array.from(p);
  if (chars.length <= limit) return p;
  const head = chars.slice(0, limit).join('');
  const ends = [...head.matchAll(/[。！？!?…～~]|[.](?=\s)/gu)];
  const last = ends.at(-1);
  if (last && last.index! >= head.length / 2) return head.slice(0, last.index! + last[0].length);
  return (
    chars
      .slice(0, limit - 1)
      .join('')
      .trimEnd() + '…'
  );
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
