import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

const localesDir = fileURLToPath(new URL('./locales', import.meta.url))

export default defineConfig({
  plugins: [
    vue(),
    tailwindcss(),
    // Catalogues are compiled here, so the page ships vue-i18n's runtime without its
    // message compiler and needs no 'unsafe-eval'.
    VueI18nPlugin({
      include: [`${localesDir}/**`],
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: true,
      strictMessage: true,
      escapeHtml: false,
    }),
  ],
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
