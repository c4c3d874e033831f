// The plugins that build the page, shared by the application's build and the benchmarks'.
import { fileURLToPath, URL } from 'node:url'
import type { PluginOption } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

const localesDir = fileURLToPath(new URL('./locales', import.meta.url))

export function pagePlugins(): PluginOption[] {
  return [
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
  ]
}
