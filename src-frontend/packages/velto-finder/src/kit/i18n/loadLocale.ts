import { isLanguageTag, type LanguageTag } from './languages'

// Compiled catalogues are opaque to the type system.
export type MessageTree = Record<string, any>
export interface CatalogueModule {
  default: MessageTree
}

// One chunk per catalogue, fetched only for the language a page picks.
const loaders: Readonly<Record<LanguageTag, () => Promise<CatalogueModule>>> = {
  'en-US': () => import('../../../locales/en-US.json'),
  'zh-TW': () => import('../../../locales/zh-TW.json'),
  'zh-CN': () => import('../../../locales/zh-CN.json'),
  'ja-JP': () => import('../../../locales/ja-JP.json'),
  'ko-KR': () => import('../../../locales/ko-KR.json'),
  'de-DE': () => import('../../../locales/de-DE.json'),
  'fr-FR': () => import('../../../locales/fr-FR.json'),
  'it-IT': () => import('../../../locales/it-IT.json'),
  'nl-NL': () => import('../../../locales/nl-NL.json'),
  'pt-PT': () => import('../../../locales/pt-PT.json'),
  'es-ES': () => import('../../../locales/es-ES.json'),
}

/** Loads the compiled catalogue of one of the page's languages. */
export function loadLocale(tag: string): Promise<CatalogueModule> {
  if (!isLanguageTag(tag)) {
    return Promise.reject(new Error(`no catalogue for language ${tag}`))
  }
  return loaders[tag]()
}
