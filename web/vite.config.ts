import { defineConfig } from 'vite';

// The output directory is given by the build script (--outDir); the default
// keeps a plain `npm run build` inside web/.
export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    chunkSizeWarningLimit: 600,
    reportCompressedSize: false,
  },
});
