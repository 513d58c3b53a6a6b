// Builds the loader page into the three files the shell compiles in: the page
// and two modules, both named index-<hash>.js.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const DEFAULT_PLATFORM_ORIGIN = 'https://platform.tarvo.invalid';

function platformOrigin() {
  const origin = process.env.TARVO_PLATFORM_ORIGIN || DEFAULT_PLATFORM_ORIGIN;
  // The fallback address is the origin with "/main" glued on, so a path or
  // a trailing slash here would quietly produce a wrong address.
  if (!URL.canParse(origin) || new URL(origin).origin !== origin) {
    throw new Error(`TARVO_PLATFORM_ORIGIN must be a bare origin such as ${DEFAULT_PLATFORM_ORIGIN}, got "${origin}"`);
  }
  return origin;
}

export default defineConfig({
  define: {
    __TARVO_PLATFORM_ORIGIN__: JSON.stringify(platformOrigin()),
  },
  build: {
    outDir: resolve(import.meta.dirname, '../dist'),
    emptyOutDir: true,
    rollupOptions: {
      output: {
        // The entry exports invokeCommand to the phone/tablet module; keep
        // that name readable instead of a one-letter alias.
        minifyInternalExports: false,
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.js'],
  },
});
