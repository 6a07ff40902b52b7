/** The first model name in the table printed by `ollama list` (header line first). */
export function firstNonEmptyModel(listing: string): string | null {
  const lines = listing.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  for (const line of lines) {
    if (/^NAME\b/i.test(line)) continue;
    const name = line.split(/\s+/)[0];
    if (name && /^[\w.:/-]+$/.test(name) && !name.startsWith("-")) return name;
  }
  return null;
}
