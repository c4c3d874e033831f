// The component library's theme, written into the page's head at build time: every
// window's page then starts with the library's theme off (see the start-up) instead of
// building the same sheets again as its components first mount.
import type { Plugin } from 'vite'
import { primeVueOptions } from './src/kit/theme/preset.ts'
import { themeSheets } from './src/kit/theme/themeSheets.ts'

export function prebuiltTheme(): Plugin {
  return {
    name: 'velto-prebuilt-theme',
    transformIndexHtml: () =>
      themeSheets(primeVueOptions.theme).map(({ name, css }) => ({
        tag: 'style',
        // The attributes the library gives its own sheets.
        attrs: { type: 'text/css', 'data-primevue-style-id': name },
        children: css,
        injectTo: 'head',
      })),
  }
}
