/** The page's languages and their own names, in the order that decides bare-language matches. */
export const LANGUAGE_NAMES = Object.freeze({
  'en-US': 'English',
  'zh-TW': '繁體中文',
  'zh-CN': '简体中文',
  'ja-JP': '日本語',
  'ko-KR': '한국어',
  'de-DE': 'Deutsch',
  'fr-FR': 'Français',
  'it-IT': 'Italiano',
  'nl-NL': 'Nederlands',
  'pt-PT': 'Português',
  'es-ES': 'Español',
} as const)

export type LanguageTag = keyof typeof LANGUAGE_NAMES

export const FALLBACK_LANGUAGE: LanguageTag = 'en-US'

export function isLanguageTag(tag: string): tag is LanguageTag {
  return Object.prototype.hasOwnProperty.call(LANGUAGE_NAMES, tag)
}
