import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createI18nInstance, LANGUAGE_NAMES, loadLocale, matchLocale } from '../../src/kit'

const OFFERED = Object.keys(LANGUAGE_NAMES)

describe('matchLocale', () => {
  it.each([
    ['de-DE', 'de-DE'],
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-HK', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh', 'zh-TW'],
    ['zh-Hans', 'zh-CN'],
    ['zh-SG', 'zh-CN'],
    ['zh-CN', 'zh-CN'],
    ['zh-hans-tw', 'zh-CN'],
    ['en-GB', 'en-US'],
    ['pt-BR', 'pt-PT'],
    ['es-419', 'es-ES'],
    ['de-de', 'de-DE'],
    ['JA', 'ja-JP'],
    ['sv-SE', undefined],
    ['', undefined],
    [undefined, undefined],
    ['-DE', undefined],
  ])('%s gives %s', (tag, expected) => {
    expect(matchLocale(tag, OFFERED)).toBe(expected)
  })

  it('prefers the offered tag of the wanted region and falls back to the first of the language', () => {
    expect(matchLocale('fr-CA', ['fr-FR', 'fr-CA'])).toBe('fr-CA')
    expect(matchLocale('fr-BE', ['fr-CA', 'fr-FR'])).toBe('fr-CA')
  })
})

describe('createI18nInstance', () => {
  let language: string | undefined

  function clearCookies() {
    for (const entry of document.cookie.split(';')) {
      const name = entry.split('=')[0].trim()
      if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT`
    }
  }

  function cookieValue(): string | undefined {
    return document.cookie
      .split(';')
      .map((entry) => entry.trim().split('='))
      .find(([name]) => name === 'locale')?.[1]
  }

  async function start(address: string, fallbackLang?: string) {
    window.history.replaceState({ router: 'state' }, '', address)
    const loader = vi.fn(loadLocale)
    const setup = await createI18nInstance({ languages: LANGUAGE_NAMES, loadLocale: loader, fallbackLang })
    return { setup, loader, global: setup.i18n.global }
  }

  beforeEach(() => {
    clearCookies()
    language = 'en-US'
    vi.spyOn(navigator, 'language', 'get').mockImplementation(() => language as string)
  })

  afterEach(() => {
    vi.restoreAllMocks()
    clearCookies()
  })

  it('takes a matching address parameter, remembers it in the cookie and removes it from the address', async () => {
    const { global, loader } = await start('/index.html?a=1&locale=de-DE#/scan?x=2')
    expect(global.locale.value).toBe('de-DE')
    expect(global.t('search')).toBe('Suchen')
    expect(cookieValue()).toBe('de-DE')
    expect(window.location.search).toBe('?a=1')
    expect(window.location.hash).toBe('#/scan?x=2')
    expect(window.history.state).toEqual({ router: 'state' })
    expect(loader.mock.calls).toEqual([['de-DE']])
  })

  it('uses an unknown address parameter over the cookie, falls back to English and leaves the cookie alone', async () => {
    document.cookie = 'locale=fr-FR'
    const { global } = await start('/?locale=xx')
    expect(global.locale.value).toBe('en-US')
    expect(cookieValue()).toBe('fr-FR')
    expect(window.location.search).toBe('')
  })

  it('treats an empty address parameter as present', async () => {
    document.cookie = 'locale=fr-FR'
    language = 'ja'
    const { global } = await start('/?locale=')
    expect(global.locale.value).toBe('en-US')
    expect(cookieValue()).toBe('fr-FR')
    expect(window.location.search).toBe('')
  })

  it('follows the cookie, then the webview language, without writing the cookie', async () => {
    document.cookie = 'locale=fr-FR'
    expect((await start('/')).global.locale.value).toBe('fr-FR')
    clearCookies()
    language = 'ja'
    expect((await start('/')).global.locale.value).toBe('ja-JP')
    language = 'zh-HK'
    expect((await start('/')).global.locale.value).toBe('zh-TW')
    language = 'sv-SE'
    expect((await start('/')).global.locale.value).toBe('en-US')
    expect(cookieValue()).toBeUndefined()
  })

  it('ignores a locale parameter that lives only in the fragment', async () => {
    language = 'ko-KR'
    const { global } = await start('/#/update?locale=de-DE')
    expect(global.locale.value).toBe('ko-KR')
    expect(window.location.hash).toBe('#/update?locale=de-DE')
  })

  it('holds only the chosen catalogue, with every key translated', async () => {
    language = 'ko-KR'
    const { global } = await start('/')
    expect(global.availableLocales).toEqual(['ko-KR'])
    expect(global.t('_scan.title')).toBe('네트워크 스캐너')
  })

  it('lists the languages in their declared order', async () => {
    const { setup } = await start('/')
    expect(setup.AVAILABLE_LOCALES[0]).toEqual({ key: 'en-US', label: 'English' })
    expect(setup.AVAILABLE_LOCALES.map((locale) => locale.key)).toEqual(Object.keys(LANGUAGE_NAMES))
  })

  it('switches language on request, loading the catalogue once and writing the cookie', async () => {
    const { setup, global, loader } = await start('/')
    await setup.setLanguage('nl')
    expect(global.locale.value).toBe('nl-NL')
    expect(cookieValue()).toBe('nl-NL')
    await setup.setLanguage('sv-SE')
    expect(global.locale.value).toBe('nl-NL')
    await setup.setLanguage('nl-NL')
    expect(loader.mock.calls).toEqual([['en-US'], ['nl-NL']])
  })

  it('fails when the catalogue cannot be loaded', async () => {
    window.history.replaceState(null, '', '/')
    await expect(
      createI18nInstance({ languages: LANGUAGE_NAMES, loadLocale: () => Promise.reject(new Error('offline')) }),
    ).rejects.toThrow('offline')
  })
})
