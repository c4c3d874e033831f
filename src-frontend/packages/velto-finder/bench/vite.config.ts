// Builds a benchmark into one classic script (and its style sheet), so that a
// bare page can run it: BENCH_ENTRY names the entry, "main" by default.
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import { pagePlugins } from '../vite.plugins.ts'

const entry = process.env.BENCH_ENTRY ?? 'main'

export default defineConfig({
  plugins: pagePlugins(),
  define: {
    'process.env.NODE_ENV': '"production"',
    // The component library is written in the options API.
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  build: {
    minify: false,
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: false,
    cssCodeSplit: false,
    assetsInlineLimit: 100000,
    lib: {
      entry: fileURLToPath(new URL(`./${entry}.ts`, import.meta.url)),
      formats: ['iife'],
      name: 'veltoBench',
      fileName: () => (entry === 'main' ? 'bench.js' : `${entry}.js`),
      cssFileName: entry,
    },
  },
})
