// The lumi pet package: its manifest, the runtime state and the rules that turn any input into a
// valid state. The two served documents under static/pet-packages/lumi/ are the one source of the
// manifest and of the value lists; everything here is read from them.
import manifestDocument from '../static/pet-packages/lumi/manifest.json';
import schemaDocument from '../static/pet-packages/lumi/runtime-schema.json';

export type Activity = 'idle' | 'walk' | 'think' | 'talk';
export type Mood = 'neutral' | 'happy' | 'grumpy' | 'sleepy' | 'excited';

export interface RuntimeState {
  activity: Activity;
  mood: Mood;
  accentColor: string;
  scale: number;
  soundEnabled: boolean;
  ambientParticles: boolean;
  label: string;
}

export type EditableProp =
  | { key: keyof RuntimeState; label: string; type: 'enum'; options: string[]; description: string }
  | {
      key: keyof RuntimeState;
      label: string;
      type: 'number';
      min: number;
      max: number;
      step: number;
      description: string;
    }
  | { key: keyof RuntimeState; label: string; type: 'color' | 'boolean' | 'string'; description: string };

export interface PetPackageManifest {
  id: string;
  slug: string;
  name: string;
  version: string;
  description: string;
  entryPath: string;
  protocolVersion: number;
  recommendedSize: { width: number; height: number };
  defaults: RuntimeState;
  editableProps: EditableProp[];
}

const MANIFEST = deepFreeze(manifestDocument as PetPackageManifest);
const rules = schemaDocument.properties;

export const RUNTIME_KEYS = Object.keys(MANIFEST.defaults) as (keyof RuntimeState)[];
export const ACTIVITIES = Object.freeze(rules.activity.enum) as readonly Activity[];
export const MOODS = Object.freeze(rules.mood.enum) as readonly Mood[];
const COLOR_PATTERN = new RegExp(rules.accentColor.pattern);
const SCALE_MIN = rules.scale.minimum;
const SCALE_MAX = rules.scale.maximum;
const LABEL_MAX = rules.label.maxLength;

/** A fresh copy of the manifest: defaults, recommendedSize and every editable prop copied too. */
export function petPackageManifest(): PetPackageManifest {
  return structuredClone(MANIFEST) as PetPackageManifest;
}

/** A fresh copy of the default state. */
export function defaultRuntimeState(): RuntimeState {
  return { ...MANIFEST.defaults };
}

export function normalizeRuntimeState(input?: unknown): RuntimeState {
  const source = isRecord(input) ? input : {};
  const defaults = MANIFEST.defaults;
  return {
    activity: oneOf(source.activity, ACTIVITIES, defaults.activity),
    mood: oneOf(source.mood, MOODS, defaults.mood),
    accentColor: normalizeColor(source.accentColor, defaults.accentColor),
    scale: normalizeScale(source.scale, defaults.scale),
    soundEnabled: typeof source.soundEnabled === 'boolean' ? source.soundEnabled : defaults.soundEnabled,
    ambientParticles:
      typeof source.ambientParticles === 'boolean' ? source.ambientParticles : defaults.ambientParticles,
    label: normalizeLabel(source.label, defaults.label),
  };
}

/** Patch members replace base members before normalising, so an invalid patch value resets
 * that member to its default. A patch that is not an object changes nothing. */
export function mergeRuntimeState(base: unknown, patch?: unknown): RuntimeState {
  const merged: Record<string, unknown> = isRecord(base) ? { ...base } : {};
  if (isRecord(patch)) {
    for (const key of RUNTIME_KEYS) {
      if (Object.prototype.hasOwnProperty.call(patch, key)) merged[key] = patch[key];
    }
  }
  return normalizeRuntimeState(merged);
}

/** The state described by a page address's query, e.g. location.search. */
export function runtimeStateFromQuery(query: URLSearchParams | string): RuntimeState {
  const params = typeof query === 'string' ? new URLSearchParams(query) : query;
  const input: Record<string, unknown> = {};
  for (const key of ['activity', 'mood', 'label'] as const) {
    const value = params.get(key);
    if (value !== null) input[key] = value;
  }
  const color = params.get('color') ?? params.get('accentColor');
  if (color !== null) input.accentColor = color;
  const scale = params.get('scale');
  if (scale !== null) input.scale = Number(scale);
  const sound = flag(params.get('sound'));
  if (sound !== undefined) input.soundEnabled = sound;
  const particles = flag(params.get('particles'));
  if (particles !== undefined) input.ambientParticles = particles;
  return normalizeRuntimeState(input);
}

function flag(value: string | null): boolean | undefined {
  if (value === '1' || value === 'true' || value === 'on') return true;
  if (value === '0' || value === 'false' || value === 'off') return false;
  return undefined;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function normalizeColor(value: unknown, fallback: string): string {
  if (typeof value !== 'string') return fallback;
  const trimmed = value.trim();
  return COLOR_PATTERN.test(trimmed) ? trimmed : fallback;
}

function normalizeScale(value: unknown, fallback: number): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return fallback;
  // toFixed rounds the exact binary value in decimal, an exact tie away from zero:
  // 1.125 -> 1.13, while 1.005 (stored just below the half) -> 1.
  const rounded = Number.isFinite(value) ? Number(value.toFixed(2)) : value;
  return Math.min(SCALE_MAX, Math.max(SCALE_MIN, rounded));
}

const graphemes =
  typeof Intl !== 'undefined' && 'Segmenter' in Intl
    ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
    : null;

/**
 * The longest start of `text` that fits in `max` UTF-16 units and ends on a character boundary:
 * a user-perceived character (emoji with modifiers, letter with accents) is kept whole or left
 * out whole, never cut in two.
 */
export function cutAtCharacter(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = 0;
  if (graphemes) {
    for (const { segment } of graphemes.segment(text)) {
      if (end + segment.length > max) break;
      end += segment.length;
    }
  } else {
    // Without a segmenter, at least no surrogate pair is split.
    for (const codePoint of text) {
      if (end + codePoint.length > max) break;
      end += codePoint.length;
    }
  }
  return text.slice(0, end);
}

function normalizeLabel(value: unknown, fallback: string): string {
  if (typeof value !== 'string') return fallback;
  // Trimmed again after the cut, so a label never ends in white space.
  return cutAtCharacter(value.trim(), LABEL_MAX).trimEnd();
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
}
