import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { LANGUAGE_NAMES, loadLocale } from '../src/kit'

type Tree = { [key: string]: string | Tree }

const TAGS = Object.keys(LANGUAGE_NAMES)
const OTHER_TAGS = TAGS.filter((tag) => tag !== 'en-US')

function readCatalogue(tag: string): Tree {
  const path = join(dirname(fileURLToPath(import.meta.url)), '..', 'locales', `${tag}.json`)
  return JSON.parse(readFileSync(path, 'utf8')) as Tree
}

function leaves(tree: Tree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : leaves(value, `${prefix}${key}.`),
  )
}

const raw = new Map(TAGS.map((tag) => [tag, new Map(leaves(readCatalogue(tag)))]))
const english = raw.get('en-US')!

/** Named placeholders of a message, literal parts ({'@'}) left out. */
function placeholders(message: string): string[] {
  return [...message.matchAll(/\{\s*([A-Za-z_][\w]*)\s*\}/g)].map((m) => m[1]).sort()
}

// Words that really are the same in the language.
const SAME_AS_ENGLISH = new Set(['de-DE:_finder.device.version', 'de-DE:_about.version', 'fr-FR:_finder.device.version', 'fr-FR:_about.version'])

async function i18nFor(tag: string) {
  const messages = (await loadLocale(tag)).default
  return createI18n({ legacy: false, locale: tag, fallbackLocale: [], missingWarn: false, fallbackWarn: false, messages: { [tag]: messages } })
    .global
}

describe('message catalogues', () => {
  it('has one catalogue per language, en-US with the 56 keys in use', () => {
    expect(TAGS).toEqual(['en-US', 'zh-TW', 'zh-CN', 'ja-JP', 'ko-KR', 'de-DE', 'fr-FR', 'it-IT', 'nl-NL', 'pt-PT', 'es-ES'])
    expect(english.size).toBe(56)
  })

  it.each(OTHER_TAGS)('%s has exactly the keys of en-US, in the same order', (tag) => {
    expect([...raw.get(tag)!.keys()]).toEqual([...english.keys()])
  })

  it.each(OTHER_TAGS)('%s keeps every placeholder and translates every text', (tag) => {
    for (const [key, text] of raw.get(tag)!) {
      const source = english.get(key)!
      expect(placeholders(text), `${tag} ${key}`).toEqual(placeholders(source))
      if (!SAME_AS_ENGLISH.has(`${tag}:${key}`)) {
        expect(text, `${tag} ${key} is still English`).not.toBe(source)
      }
    }
  })

  it.each(TAGS)('%s uses special characters only where the syntax needs them', (tag) => {
    for (const [key, text] of raw.get(tag)!) {
      const plain = text.replace(/\{'[^']*'\}/g, '').replace(/\{\s*[A-Za-z_]\w*\s*\}/g, '')
      if (key === '_finder.devices') {
        expect(plain.split(' | '), `${tag} ${key}`).toHaveLength(2)
        expect(plain.replace(' | ', '')).not.toMatch(/[@{}|$]/)
      } else {
        expect(plain, `${tag} ${key}`).not.toMatch(/[@{}|$]/)
      }
    }
  })

  it.each(TAGS)('%s keeps the product and maker names', (tag) => {
    const text = raw.get(tag)!
    for (const key of ['_finder.title', '_finder.notFound', '_finder.deviceCountHint']) {
      expect(text.get(key)).toContain('VELTO')
    }
    expect(text.get('_scan.quit')).toContain('VELTO Finder')
    expect(text.get('_finder.status.uninitialized')).toContain('KIV')
    const rights = text.get('_about.rightReserved')!
    expect(rights.startsWith("{'@'}")).toBe(true)
    expect(rights).toMatch(/^zh-/.test(tag) ? /VELTO公司/ : /VELTO Inc\./)
  })

  it.each(TAGS)('%s compiles and renders every message without the key showing through', async (tag) => {
    const global = await i18nFor(tag)
    for (const [key] of raw.get(tag)!) {
      const out = global.t(key, { max: 1024, year: 2026 })
      expect(out, `${tag} ${key}`).not.toBe(key)
      expect(out).not.toMatch(/\{(max|year)\}/)
    }
  })

  it.each(TAGS)('%s chooses the first plural form for 1 and the second for 0 and 2', async (tag) => {
    const global = await i18nFor(tag)
    const [one, other] = raw.get(tag)!.get('_finder.devices')!.split(' | ')
    expect([0, 1, 2].map((n) => global.t('_finder.devices', n))).toEqual([other, one, other])
  })

  it('renders the en-US texts the views rely on', async () => {
    const global = await i18nFor('en-US')
    expect([0, 1, 2].map((n) => global.t('_finder.devices', n))).toEqual(['devices', 'device', 'devices'])
    expect(global.t('_scan.rangeTooLarge', { max: 1024 })).toBe(
      'The selected range exceeds the limit of 1024 addresses. Please choose a smaller range.',
    )
    expect(global.t('_about.rightReserved', { year: 2026 })).toBe('@ 2026 VELTO Inc. All rights reserved.')
  })

  it('writes the rights line without a space after the at sign in the East Asian languages', async () => {
    for (const tag of ['zh-TW', 'zh-CN', 'ja-JP', 'ko-KR']) {
      expect((await i18nFor(tag)).t('_about.rightReserved', { year: 2026 })).toMatch(/^@2026/)
    }
    for (const tag of ['de-DE', 'fr-FR', 'it-IT', 'nl-NL', 'pt-PT', 'es-ES']) {
      expect((await i18nFor(tag)).t('_about.rightReserved', { year: 2026 })).toMatch(/^@ 2026 VELTO Inc\. /)
    }
  })

  it('repeats one word for both plural forms in the East Asian languages', async () => {
    for (const tag of ['zh-TW', 'zh-CN', 'ja-JP', 'ko-KR']) {
      const [one, other] = raw.get(tag)!.get('_finder.devices')!.split(' | ')
      expect(one).toBe(other)
    }
  })

  it('refuses a language it has no catalogue for', async () => {
    await expect(loadLocale('sv-SE')).rejects.toThrow('sv-SE')
  })
})
