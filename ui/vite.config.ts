import { availableParallelism } from 'node:os';
import { defineConfig } from 'vite';

// The front-end tests are written for one time zone; the workers it starts inherit it.
process.env.TZ = 'America/Denver';

// The build output is embedded into the executable; its folder is passed by the native build.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  base: '/',
  // The contract PDF's fallback fonts come from the system's font packages; the repository above ui/
  // holds the shared test and benchmark code.
  server: {
    fs: {
      allow: ['..', '/usr/share/fonts/truetype/dejavu', '/usr/share/fonts-droid-fallback/truetype', '/usr/share/fonts/truetype/ancient-scripts'],
    },
  },
  build: {
    outDir: process.env.TOLV_UI_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // The real servers some tests run against, once per run (ui/src/testing/servers.setup.ts).
    globalSetup: ['src/testing/servers.setup.ts'],
    setupFiles: ['src/testing/drafts.setup.ts'],
    // A busy two-core machine takes longer than the default five seconds to mount a first page.
    testTimeout: 30000,
    hookTimeout: 30000,
    // One file per core the process may run on (availableParallelism follows the CPU affinity, so under
    // taskset too): most files spend their time waiting on the native runner and the servers.
    maxWorkers: availableParallelism(),
    minWorkers: 1,
  },
} as any);
