// @vitest-environment node
// The pages' import table (ARCHITECTURE.md), as ESLint enforces it: a planted import per row,
// refused or allowed.
import { ESLint } from 'eslint';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const root = fileURLToPath(new URL('..', import.meta.url));

const cases: [file: string, source: string, allowed: boolean][] = [
  ['host-api/x.ts', "import '../generated/contract';", true],
  ['host-api/x.ts', "import '../service';", false],
  ['host-api/x.ts', "import '../pet/placement';", false],
  ['host-api/x.ts', "import '@modelcontextprotocol/sdk/client/index.js';", false],
  ['service/x.ts', "import '../host-api';", true],
  ['service/x.ts', "import '../host-api/bridge';", false],
  ['service/x.ts', "import '../panel/keyring';", false],
  ['service/x.ts', "import '@modelcontextprotocol/sdk/client/index.js';", true],
  ['pet/x.ts', "import '../service';", true],
  ['pet/x.ts', "import '../panel/controller.svelte';", false],
  ['pet/x.ts', "import '../host-api/window';", false],
  ['pet/jellyfish/x.ts', "import './scene';", true],
  ['pet/jellyfish/x.ts', "import '../../host-api';", false],
  ['pet/jellyfish/x.ts', "import '../../generated/contract';", false],
  ['pet/bubbleSfx.ts', "import '../service';", false],
  ['panel/x.ts', "import '../service';", true],
  ['panel/x.ts', "import '../service/redact';", true],
  ['panel/x.ts', "import '../service/session';", false],
  ['panel/x.ts', "import '../pet/placement';", false],
  ['embed/x.ts', "import '../pet/jellyfish/scene';", true],
  ['embed/x.ts', "import '../pet/pointer';", false],
  ['embed/x.ts', "import '../host-api';", false],
  ['embed/x.ts', "import '../service/types';", false],
  ['app/x.ts', "import '../pet/PetPage.svelte';", true],
  ['app/x.ts', "import '../service';", false],
  ['panel/x.ts', "import '../testing/fakeHost';", false],
  ['panel/x.test.ts', "import '../testing/fakeHost';", true],
];

it('allows and refuses the imports the table says', { timeout: 60_000 }, async () => {
  const eslint = new ESLint({ cwd: root });
  const seen: [string, string, boolean][] = [];
  for (const [file, source] of cases) {
    const [result] = await eslint.lintText(`${source}\n`, { filePath: `${root}pages/${file}` });
    const refused = result.messages.some((m) => m.ruleId === 'no-restricted-imports');
    seen.push([file, source, !refused]);
  }
  expect(seen).toEqual(cases);
});
