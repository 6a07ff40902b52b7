import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { resolve } from 'node:path';
import { linkClicksScript } from './host-api/link-clicks-build.ts';

const here = import.meta.dirname;

// The development server's own policy, like the one the host sends with the built pages, plus
// what hot reload needs: its WebSocket, and the styles it injects as <style> elements. Only a
// development build of the host loads pages from here.
const DEV_ORIGIN = 'http://127.0.0.1:1420';
const DEV_CONTENT_SECURITY_POLICY = [
  "default-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self'",
  "media-src 'self'",
  `connect-src 'self' ${DEV_ORIGIN.replace('http:', 'ws:')}`,
  "frame-src 'none'",
  "child-src 'none'",
  "worker-src 'none'",
  "object-src 'none'",
  "manifest-src 'none'",
  "base-uri 'self'",
  "form-action 'none'",
].join('; ');

// Three documents: the root page (pet or panel by window label), "/panel" and the embed page.
// A relative base keeps every asset reference working under any mount path.
export default defineConfig({
  base: './',
  publicDir: resolve(here, 'static'),
  plugins: [svelte(), linkClicksScript()],
  // The development server of scripts/dev, which its development build of the host loads the
  // pages from (with hot reload). Its port is fixed: that build names this origin as its own.
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    headers: { 'Content-Security-Policy': DEV_CONTENT_SECURITY_POLICY },
  },
  build: {
    // Each host build keeps its own copy of the pages, so two builds never mix their files.
    outDir: process.env.TIDEWISP_PAGES_OUT || resolve(here, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        main: resolve(here, 'index.html'),
        panel: resolve(here, 'panel/index.html'),
        embed: resolve(here, 'embed/lumi/index.html'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'browser/**'],
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
