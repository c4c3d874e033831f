import { createI18n } from 'vue-i18n'
import Cookies from 'universal-cookie'
import { matchLocale } from './matchLocale'
import type { CatalogueModule, MessageTree } from './loadLocale'

export const LOCALE_PARAM = 'locale'
export const LOCALE_COOKIE = 'locale'

export interface CreateI18nOptions {
  /** Language tag to display name, in the order that decides bare-language matches. */
  languages: Readonly<Record<string, string>>
  loadLocale: (tag: string) => Promise<CatalogueModule>
  fallbackLang?: string
}

export interface AvailableLocale {
  key: string
  label: string
}


export interface I18nSetup {
  i18n: KitI18n
  AVAILABLE_LOCALES: AvailableLocale[]
  setLanguage: (tag: string) => Promise<void>
}

function createKitI18n(language: string, fallbackLang: string, messages: MessageTree) {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: language,
    fallbackLocale: fallbackLang,
    missingWarn: false,
    fallbackWarn: false,
    messages: { [language]: messages } as Record<string, MessageTree>,
  })
}

export type KitI18n = ReturnType<typeof createKitI18n>

/** The `locale` query parameter of the page's own address; a query inside the fragment does not count. */
function readUrlChoice(): string | undefined {
  const params = new URLSearchParams(window.location.search)
  return params.has(LOCALE_PARAM) ? (params.get(LOCALE_PARAM) ?? '') : undefined
}

function readCookieChoice(cookies: Cookies): string | undefined {
  const value: unknown = cookies.get(LOCALE_COOKIE, { doNotParse: true })
  return typeof value === 'string' ? value : undefined
}

function readBrowserChoice(): string | undefined {
  return typeof navigator !== 'undefined' && navigator.language ? navigator.language : undefined
}

/** Drops the `locale` parameter from the address without a reload, keeping the history state. */
function removeUrlChoice(): void {
  const url = new URL(window.location.href)
  if (!url.searchParams.has(LOCALE_PARAM)) return
  url.searchParams.delete(LOCALE_PARAM)
  window.history.replaceState(window.history.state, '', `${url.pathname}${url.search}${url.hash}`)
}

/**
 * Picks the page's language (address parameter, then cookie, then the webview's language),
 * loads only that catalogue and creates the vue-i18n instance.
 */
export async function createI18nInstance({
  languages,
  loadLocale,
  fallbackLang = 'en-US',
}: CreateI18nOptions): Promise<I18nSetup> {
  const offered = Object.keys(languages)
  const cookies = new Cookies(null, {})

  const urlChoice = readUrlChoice()
  const wanted = urlChoice ?? readCookieChoice(cookies) ?? readBrowserChoice()
  const chosen = matchLocale(wanted, offered)
  const language = chosen ?? fallbackLang
  if (urlChoice !== undefined && chosen !== undefined) {
    cookies.set(LOCALE_COOKIE, language)
  }
  removeUrlChoice()

  const catalogue = await loadLocale(language)
  const i18n = createKitI18n(language, fallbackLang, catalogue.default)

  const setLanguage = async (tag: string) => {
    const match = matchLocale(tag, offered)
    if (match === undefined) return
    cookies.set(LOCALE_COOKIE, match)
    const global = i18n.global
    if (!global.availableLocales.includes(match)) {
      global.setLocaleMessage(match, (await loadLocale(match)).default)
    }
    global.locale.value = match
  }

  return {
    i18n,
    AVAILABLE_LOCALES: Object.entries(languages).map(([key, label]) => ({ key, label })),
    setLanguage,
  }
}
