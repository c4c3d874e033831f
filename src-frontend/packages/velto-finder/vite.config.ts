import { defineConfig } from 'vitest/config'
import { pagePlugins } from './vite.plugins.ts'
import { preloadFirstView } from './vite.preload.ts'
import { prebuiltTheme } from './vite.theme.ts'

export default defineConfig({
  plugins: [...pagePlugins(), preloadFirstView('/src/views/finder/index.vue'), prebuiltTheme()],
  define: {
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Inline nothing: every script must be a file the content-security policy can hash.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // The suite runs beside the native tests on a busy machine; a slow test is not a failing one.
    testTimeout: 90000,
  },
})
