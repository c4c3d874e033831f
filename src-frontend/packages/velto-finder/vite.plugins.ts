// The plugins that build the page, shared by the application's build and the benchmarks'.
import { execFileSync } from 'node:child_process'
import { fileURLToPath, URL } from 'node:url'
import type { Plugin, PluginOption } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

const localesDir = fileURLToPath(new URL('./locales', import.meta.url))
const logoSource = fileURLToPath(new URL('../../../native/assets/logo.svg', import.meta.url))

export const APP_LOGO_MODULE = 'virtual:app-logo'

// The about view's logo: the one logo source rasterised at 128 x 128 by the tool that
// makes the window icons, and embedded in the view's script as a data address.
function appLogo(): Plugin {
  const resolved = `\0${APP_LOGO_MODULE}`
  return {
    name: 'velto-app-logo',
    resolveId: (id) => (id === APP_LOGO_MODULE ? resolved : undefined),
    load(id) {
      if (id !== resolved) return undefined
      this.addWatchFile(logoSource)
      const png = execFileSync('rsvg-convert', ['--width', '128', '--height', '128', '--format', 'png', logoSource], {
        timeout: 30000,
      })
      return `export default ${JSON.stringify(`data:image/png;base64,${png.toString('base64')}`)}`
    },
  }
}

export function pagePlugins(): PluginOption[] {
  return [
    vue(),
    tailwindcss(),
    appLogo(),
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
