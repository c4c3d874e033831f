// The start-up of every window's page: language and catalogue first, then the
// application with its router, tooltips, components and texts.
import FloatingVue from 'floating-vue'
import PrimeVue from 'primevue/config'
import { createApp, type App as VueApp } from 'vue'
import App from '../App.vue'
// The kit's pieces one by one: its index would pull the whole icon set into every page's first script.
import { createI18nInstance } from '../kit/i18n/createI18nInstance'
import { LANGUAGE_NAMES } from '../kit/i18n/languages'
import { loadLocale } from '../kit/i18n/loadLocale'
import { Z_INDEX } from '../kit/theme/zIndex'
import { router } from '../router'
import { setupAppMenu } from './appMenu'
import { FIRST_PAINT_MARK, markAfterPaint } from './paintMarks'
import { exposeForTests } from './testHooks'
import { setTranslator } from './translate'
import { writeThemeSheets } from './themeSheets'
import { setupTrayIcon } from './tray'

export const FLOATING_VUE_OPTIONS = Object.freeze({ themes: { tooltip: { overflowPadding: 8 } } })

/** Mounts the page on `selector`; resolves with nothing when the catalogue cannot be loaded. */
export async function startPage(selector = '#app'): Promise<VueApp | undefined> {
  let setup
  try {
    setup = await createI18nInstance({ languages: LANGUAGE_NAMES, loadLocale })
  } catch (error) {
    // Nothing is mounted: an empty window, never one with keys for texts.
    console.error('Failed to load the messages:', error)
    return undefined
  }
  const { i18n } = setup
  setTranslator((key) => i18n.global.t(key))

  const app = createApp(App)
  app.use(router)
  app.use(FloatingVue, FLOATING_VUE_OPTIONS)
  // The theme's sheets (primeVueOptions' theme) were made at build time: the library
  // builds none of them again here.
  writeThemeSheets()
  app.use(PrimeVue, { theme: 'none', zIndex: Z_INDEX })
  app.use(i18n)
  app.mount(selector)

  const settled = router.isReady().then(
    () => {
      markAfterPaint(FIRST_PAINT_MARK)
      setupAppMenu().catch(() => {})
      return setupTrayIcon().catch((error) => console.error('Failed to set up the tray icon:', error))
    },
    (error) => console.error('Failed to show the first page:', error),
  )
  exposeForTests(settled)
  return app
}
