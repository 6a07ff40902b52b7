// Builds the link-click script as one classic script (the host injects it into every page at
// document start, where modules cannot run) and adds it to the pages' output, from which it goes
// into the asset table like every other file.
import { build, type Plugin } from 'vite';
import { resolve } from 'node:path';

const here = import.meta.dirname;

/** Where the script lands in the pages' output (the host reads "/host-api/link-clicks.js"). */
export const LINK_CLICKS_FILE = 'host-api/link-clicks.js';

export function linkClicksScript(): Plugin {
  return {
    name: 'tidewisp-link-clicks',
    apply: 'build',
    async generateBundle() {
      const result = await build({
        configFile: false,
        logLevel: 'warn',
        publicDir: false,
        root: here,
        build: {
          write: false,
          minify: true,
          target: 'es2022',
          lib: {
            entry: resolve(here, 'link-clicks-entry.ts'),
            formats: ['iife'],
            name: 'tidewispLinkClicks',
            fileName: () => 'link-clicks.js',
          },
        },
      });
      const outputs = (Array.isArray(result) ? result : [result]) as { output: { type: string; code?: string }[] }[];
      const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk');
      if (!chunk?.code) throw new Error('link-click script: the build produced no code');
      this.emitFile({ type: 'asset', fileName: LINK_CLICKS_FILE, source: chunk.code });
    },
  };
}
