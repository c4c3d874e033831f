// The component library's theme, made once at build time: the start-up writes these
// sheets into the page and installs the library with its theme off, instead of every
// window's page building the same sheets again as its components first mount.
import type { Plugin } from 'vite'
import { primeVueOptions } from './src/kit/theme/preset.ts'
import { themeSheets } from './src/kit/theme/themeSheets.ts'

export const THEME_SHEETS_MODULE = 'virtual:theme-sheets'

export function prebuiltTheme(): Plugin {
  const resolved = `\0${THEME_SHEETS_MODULE}`
  return {
    name: 'velto-prebuilt-theme',
    resolveId: (id) => (id === THEME_SHEETS_MODULE ? resolved : undefined),
    load: (id) => (id === resolved ? `export default ${JSON.stringify(themeSheets(primeVueOptions.theme))}` : undefined),
  }
}
