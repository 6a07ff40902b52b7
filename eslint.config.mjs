// ESLint for the pages and the reference service (flat config). Formatting is Prettier's
// (.prettierrc.json); this file holds the rules that catch faults, and the pages' import table
// (ARCHITECTURE.md, "Pages"), so a layer reaching where it may not fails the lint.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// What a folder of pages/ may not import, relative to itself. The test doubles (pages/testing,
// the renderer's testing/) are for tests only.
const testDoubles = { group: ['**/testing/**'], message: 'test doubles are for tests only' };
const hostOnlyThroughHostApi = {
  group: ['../host-api/*', '!../host-api/index.js', '!../host-api/index.ts'],
  message: 'reach the host through pages/host-api/index.ts, which the page tests replace with the fake host',
};
const layer = (files, patterns) => ({
  files,
  ignores: ['**/*.test.ts', 'pages/testing/**', 'pages/browser/**', '**/jellyfish/testing/**'],
  rules: { 'no-restricted-imports': ['error', { patterns: [testDoubles, ...patterns] }] },
});
const outside = (message, ...folders) => ({ group: folders.map((f) => `**/${f}`).concat(folders.map((f) => `**/${f}/**`)), message });

export default tseslint.config(
  {
    ignores: [
      '**/node_modules/**', '**/dist/**', '**/generated/**', 'build*/**', 'artifacts/**', 'pages/static/**',
      'service/tools/**', 'bench/**', 'tests/**', 'cmake/**', 'host/**', 'packaging/**',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...svelte.configs['flat/recommended'],
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // `_` marks what a destructuring leaves out on purpose.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_' }],
      // Tests and the wire's edges read untyped values; the type checker (svelte-check, tsc) holds the rest.
      '@typescript-eslint/no-explicit-any': 'off',
    },
  },
  {
    // The service strips control characters from what it prints and stores, on purpose.
    files: ['service/**'],
    rules: { 'no-control-regex': 'off' },
  },
  {
    // Tests stand functions in for the host's and the engine's.
    files: ['**/*.test.ts', 'pages/testing/**'],
    rules: { '@typescript-eslint/no-unsafe-function-type': 'off' },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.svelte'] } },
  },

  // The pages' import table.
  layer(['pages/host-api/**'], [
    outside('pages/host-api reaches only the generated contract', 'service', 'pet', 'panel', 'app', 'embed'),
    { group: ['@modelcontextprotocol/*'], message: 'pages/host-api knows nothing of the pet service' },
  ]),
  layer(['pages/service/**'], [hostOnlyThroughHostApi, outside('the service client serves the pages, it never imports them', 'pet', 'panel', 'app')]),
  layer(['pages/pet/**'], [hostOnlyThroughHostApi, outside('the pet page never imports the panel', 'panel')]),
  layer(['pages/pet/jellyfish/**', 'pages/pet/bubbleSfx.ts'], [
    outside('the renderer and the sound run in the embed page too, without a host or a service', 'host-api', 'service', 'generated'),
    { group: ['../*.svelte', '../startPetPage*', '../pointer*', '../placement*', '../petLook*'], message: 'the renderer does not know the pet page' },
  ]),
  layer(['pages/panel/**'], [
    hostOnlyThroughHostApi,
    outside('the panel never imports the pet page', 'pet'),
    {
      group: ['../service/*', '!../service/index.js', '!../service/index.ts', '!../service/constants*', '!../service/redact*', '!../service/types*'],
      message: 'the panel reaches the service client through pages/service/index.ts',
    },
  ]),
  layer(['pages/embed/**'], [
    outside('the embed page runs in other sites\' frames, without a host or a service', 'host-api', 'service'),
    {
      group: ['../pet/*', '!../pet/jellyfish', '!../pet/JellyfishCanvas*', '!../pet/bubbleSfx*'],
      message: 'the embed page takes only the renderer and the sound of pages/pet',
    },
  ]),
  layer(['pages/app/**'], [hostOnlyThroughHostApi, outside('the root document chooses a page; it never talks to the service', 'service')]),

  prettier,
);
