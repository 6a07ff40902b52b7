import { describe, expect, it } from 'vitest';
import manifestDocument from '../static/pet-packages/lumi/manifest.json';
import schemaDocument from '../static/pet-packages/lumi/runtime-schema.json';
import {
  defaultRuntimeState,
  mergeRuntimeState,
  normalizeRuntimeState,
  petPackageManifest,
  runtimeStateFromQuery,
  type RuntimeState,
} from './petPackage';

const DEFAULTS: RuntimeState = {
  activity: 'idle',
  mood: 'neutral',
  accentColor: '#a7f4cf',
  scale: 1,
  soundEnabled: true,
  ambientParticles: true,
  label: '',
};
const letters = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

describe('runtime state rules', () => {
  // [case, how the state is made, the members expected to differ from the defaults]
  const cases: [string, () => RuntimeState, Partial<RuntimeState>][] = [
    ['no input', () => normalizeRuntimeState(), {}],
    ['an empty object', () => normalizeRuntimeState({}), {}],
    ['not an object', () => normalizeRuntimeState('walk'), {}],
    ['a list', () => normalizeRuntimeState(['walk']), {}],
    ['unknown members are dropped', () => normalizeRuntimeState({ colour: 'red', extra: 1 }), {}],
    [
      'valid members are kept',
      () =>
        normalizeRuntimeState({
          activity: 'talk',
          mood: 'excited',
          soundEnabled: false,
          ambientParticles: false,
          label: 'Hi',
        }),
      { activity: 'talk', mood: 'excited', soundEnabled: false, ambientParticles: false, label: 'Hi' },
    ],
    ['unknown activity and mood', () => normalizeRuntimeState({ activity: 'sleep', mood: 'angry' }), {}],
    ['scale 2.456 -> 2.46 -> 2.4', () => normalizeRuntimeState({ scale: 2.456 }), { scale: 2.4 }],
    ['scale 0.604 -> 0.6', () => normalizeRuntimeState({ scale: 0.604 }), { scale: 0.6 }],
    ['scale 1.125 -> 1.13 (exact tie, away from zero)', () => normalizeRuntimeState({ scale: 1.125 }), { scale: 1.13 }],
    ['scale 1.005 -> 1 (stored just below the half)', () => normalizeRuntimeState({ scale: 1.005 }), { scale: 1 }],
    [
      'scale 1.555 -> 1.55 (stored just below the half)',
      () => normalizeRuntimeState({ scale: 1.555 }),
      { scale: 1.55 },
    ],
    ['scale 1.375 -> 1.38', () => normalizeRuntimeState({ scale: 1.375 }), { scale: 1.38 }],
    ['scale 1e9 -> 2.4', () => normalizeRuntimeState({ scale: 1e9 }), { scale: 2.4 }],
    ['scale Infinity -> 2.4', () => normalizeRuntimeState({ scale: Infinity }), { scale: 2.4 }],
    ['scale -Infinity -> 0.6', () => normalizeRuntimeState({ scale: -Infinity }), { scale: 0.6 }],
    ['scale NaN -> 1', () => normalizeRuntimeState({ scale: NaN }), {}],
    ['scale text "1.5" in a patch -> 1', () => mergeRuntimeState({ ...DEFAULTS, scale: 2 }, { scale: '1.5' }), {}],
    [
      'accent with spaces keeps its case',
      () => normalizeRuntimeState({ accentColor: '  #ABC ' }),
      { accentColor: '#ABC' },
    ],
    ['accent without #', () => normalizeRuntimeState({ accentColor: 'abc' }), {}],
    ['accent of four digits', () => normalizeRuntimeState({ accentColor: '#abcd' }), {}],
    ['accent as a number', () => normalizeRuntimeState({ accentColor: 0xabcdef }), {}],
    ['six-digit accent', () => normalizeRuntimeState({ accentColor: '#FF8800' }), { accentColor: '#FF8800' }],
    ['label of 60 characters keeps 48', () => normalizeRuntimeState({ label: letters(60) }), { label: letters(48) }],
    ['label of only spaces', () => normalizeRuntimeState({ label: '   ' }), {}],
    ['label not text', () => normalizeRuntimeState({ label: 42 }), {}],
    [
      'label cut never ends in a space',
      () => normalizeRuntimeState({ label: `${letters(47)} tail` }),
      { label: letters(47) },
    ],
    // An emoji is two units: one straddling units 48 and 49 is left out whole, not halved.
    [
      'pair straddling unit 48 is left out',
      () => normalizeRuntimeState({ label: `${letters(47)}🪼tail` }),
      { label: letters(47) },
    ],
    [
      'pair ending at unit 48 is kept',
      () => normalizeRuntimeState({ label: `${letters(46)}🪼tail` }),
      { label: `${letters(46)}🪼` },
    ],
    [
      'pairs only: 24 fit, the 25th is left out',
      () => normalizeRuntimeState({ label: '🪼'.repeat(30) }),
      { label: '🪼'.repeat(24) },
    ],
    [
      'space then a straddling pair: trimmed after the cut',
      () => normalizeRuntimeState({ label: `${letters(46)} 🪼` }),
      { label: letters(46) },
    ],
    [
      'flag of two pairs straddling unit 48 is left out whole',
      () => normalizeRuntimeState({ label: `${letters(45)}🇨🇳` }),
      { label: letters(45) },
    ],
    [
      'letter with a combining accent at unit 48 stays whole',
      () => normalizeRuntimeState({ label: `${letters(47)}e\u0301x` }),
      { label: letters(47) },
    ],
    ['flags as text count as missing', () => normalizeRuntimeState({ soundEnabled: 'false', ambientParticles: 0 }), {}],
    [
      'patch {mood: angry} over happy -> neutral',
      () => mergeRuntimeState({ ...DEFAULTS, mood: 'happy', label: 'x' }, { mood: 'angry' }),
      { label: 'x' },
    ],
    [
      'patch keeps members it does not name',
      () => mergeRuntimeState({ ...DEFAULTS, mood: 'happy', scale: 2 }, { activity: 'walk' }),
      { mood: 'happy', scale: 2, activity: 'walk' },
    ],
    [
      'patch that is text changes nothing',
      () => mergeRuntimeState({ ...DEFAULTS, mood: 'happy' }, 'mood=sleepy'),
      { mood: 'happy' },
    ],
    [
      'patch that is a list changes nothing',
      () => mergeRuntimeState({ ...DEFAULTS, mood: 'happy' }, ['sleepy']),
      { mood: 'happy' },
    ],
    ['missing patch', () => mergeRuntimeState({ ...DEFAULTS, mood: 'happy' }), { mood: 'happy' }],
    ['query sound=off', () => runtimeStateFromQuery('?sound=off'), { soundEnabled: false }],
    ['query sound=no', () => runtimeStateFromQuery('?sound=no'), {}],
    ['query sound=TRUE', () => runtimeStateFromQuery('?sound=TRUE&particles=0'), { ambientParticles: false }],
    ['query scale empty -> 0 -> 0.6', () => runtimeStateFromQuery('?scale='), { scale: 0.6 }],
    ['query scale=abc -> 1', () => runtimeStateFromQuery('?scale=abc'), {}],
    ['query scale with spaces', () => runtimeStateFromQuery('?scale=%201.5%20'), { scale: 1.5 }],
    ['query color=%23ff8800', () => runtimeStateFromQuery('?color=%23ff8800'), { accentColor: '#ff8800' }],
    [
      'query unescaped # starts the fragment',
      () => runtimeStateFromQuery(new URL('http://x/embed/lumi/?color=#ff8800').search),
      {},
    ],
    ['query empty color wins over accentColor', () => runtimeStateFromQuery('?color=&accentColor=%23123456'), {}],
    [
      'query accentColor when no color',
      () => runtimeStateFromQuery('?accentColor=%23123456'),
      { accentColor: '#123456' },
    ],
    ['query label=%20hi%20', () => runtimeStateFromQuery('?label=%20hi%20'), { label: 'hi' }],
    ['query label=a+b', () => runtimeStateFromQuery('?label=a+b'), { label: 'a b' }],
    ['query first of repeated parameters', () => runtimeStateFromQuery('?mood=happy&mood=grumpy'), { mood: 'happy' }],
    [
      'query all members',
      () => runtimeStateFromQuery('?activity=walk&mood=happy&color=%23ffcc00&scale=1.5&sound=0&particles=off&label=Hi'),
      {
        activity: 'walk',
        mood: 'happy',
        accentColor: '#ffcc00',
        scale: 1.5,
        soundEnabled: false,
        ambientParticles: false,
        label: 'Hi',
      },
    ],
  ];

  it.each(cases)('%s', (_name, make, changes) => {
    const state = make();
    expect(state).toEqual({ ...DEFAULTS, ...changes });
    expect(Object.keys(state)).toEqual(Object.keys(DEFAULTS));
  });

  it('normalising is idempotent', () => {
    for (const [, make] of cases) expect(normalizeRuntimeState(make())).toEqual(make());
  });
});

describe('pet package documents', () => {
  it('hands out copies no receiver can change the originals through', () => {
    const manifest = petPackageManifest();
    manifest.defaults.mood = 'happy';
    manifest.recommendedSize.width = 1;
    (manifest.editableProps[0] as { options: string[] }).options.push('dance');
    expect(petPackageManifest()).toEqual(manifestDocument);
    const state = defaultRuntimeState();
    state.label = 'changed';
    expect(defaultRuntimeState()).toEqual(DEFAULTS);
  });

  it('lists the manifest members and editable props in their order', () => {
    expect(Object.keys(manifestDocument)).toEqual([
      'id',
      'slug',
      'name',
      'version',
      'description',
      'entryPath',
      'protocolVersion',
      'recommendedSize',
      'defaults',
      'editableProps',
    ]);
    expect(manifestDocument.defaults).toEqual(DEFAULTS);
    expect(Object.keys(manifestDocument.defaults)).toEqual(Object.keys(DEFAULTS));
    expect(manifestDocument.editableProps.map((p) => Object.keys(p))).toEqual([
      ['key', 'label', 'type', 'options', 'description'],
      ['key', 'label', 'type', 'options', 'description'],
      ['key', 'label', 'type', 'description'],
      ['key', 'label', 'type', 'min', 'max', 'step', 'description'],
      ['key', 'label', 'type', 'description'],
      ['key', 'label', 'type', 'description'],
      ['key', 'label', 'type', 'description'],
    ]);
    expect(manifestDocument.editableProps.map((p) => p.key)).toEqual(Object.keys(DEFAULTS));
  });

  it('agrees with the runtime schema on every member', () => {
    const props = Object.fromEntries(manifestDocument.editableProps.map((p) => [p.key, p as Record<string, unknown>]));
    const rules = schemaDocument.properties;
    expect(Object.keys(rules)).toEqual(Object.keys(DEFAULTS));
    expect(props.activity!.options).toEqual(rules.activity.enum);
    expect(props.mood!.options).toEqual(rules.mood.enum);
    expect([props.scale!.min, props.scale!.max]).toEqual([rules.scale.minimum, rules.scale.maximum]);
    const typeOf = { enum: 'string', color: 'string', number: 'number', boolean: 'boolean', string: 'string' } as const;
    for (const [key, prop] of Object.entries(props)) {
      expect(rules[key as keyof typeof rules].type).toBe(typeOf[prop.type as keyof typeof typeOf]);
    }
    expect(new RegExp(rules.accentColor.pattern).test(DEFAULTS.accentColor)).toBe(true);
    expect(schemaDocument).toMatchObject({
      $schema: 'https://json-schema.org/draft/2020-12/schema',
      $id: 'https://pets.tidewisp.com/schemas/lumi-runtime.json',
      title: 'lumi 汐灵 Runtime State',
      type: 'object',
      additionalProperties: false,
    });
    expect(schemaDocument).not.toHaveProperty('required');
  });

  it('every normalised state satisfies the schema', () => {
    const rules = schemaDocument.properties;
    const inputs = [
      undefined,
      {},
      { scale: 1e9, label: ' x'.repeat(40), accentColor: ' #AbC ' },
      { activity: 'walk', scale: -3 },
    ];
    for (const input of inputs) {
      const state = normalizeRuntimeState(input);
      expect(rules.activity.enum).toContain(state.activity);
      expect(rules.mood.enum).toContain(state.mood);
      expect(state.accentColor).toMatch(new RegExp(rules.accentColor.pattern));
      expect(state.scale).toBeGreaterThanOrEqual(rules.scale.minimum);
      expect(state.scale).toBeLessThanOrEqual(rules.scale.maximum);
      expect(state.label.length).toBeLessThanOrEqual(rules.label.maxLength);
      expect(state.label).toBe(state.label.trim());
    }
  });
});
