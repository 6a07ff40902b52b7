/** The first model name in the table printed by `ollama list` (header line first). */
export function firstNonEmptyModel(listing: string): string | null {
  const lines = listing
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  for (const line of lines) {
    if (/^NAME\b/i.test(line)) continue;
    const name = line.split(/\s+/)[0];
    if (name && /^[\w.:/-]+$/.test(name) && !name.startsWith('-')) return name;
  }
  return null;
}

/** Whether `ollama show MODEL` lists "vision" among the model's capabilities. */
export function ollamaReadsImages(shown: string): boolean {
  const at = shown.search(/^\s*Capabilities\s*$/im);
  if (at < 0) return false;
  const section = shown.slice(at).split(/\r?\n/).slice(1);
  for (const line of section) {
    const word = line.trim();
    if (word === '') break;
    if (/^vision$/i.test(word)) return true;
  }
  return false;
}
