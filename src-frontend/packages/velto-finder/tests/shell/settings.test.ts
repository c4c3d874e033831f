import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeNative } from '../fakeNative'

let native: FakeNative

// Each test is a fresh page: the store handle lives as long as the settings module,
// and the fake native side must talk to that page's bridge.
beforeEach(async () => {
  vi.resetModules()
  const { FakeNative } = await import('../fakeNative')
  native = new FakeNative()
  native.answer('plugin:store|load', 5)
})

const settings = () => import('../../src/shell/settings')

const asNumber = (raw: unknown) => {
  if (typeof raw !== 'number') throw new Error('not a number')
  return raw
}
// Turns anything into a valid value of its key, with 7 as the default.
const numberOr7 = (raw: unknown) => (typeof raw === 'number' ? raw : 7)

afterEach(() => native.dispose())

describe('readSetting', () => {
  it.each([
    ['a stored value', { exists: true, value: 3 }, 3],
    ['a stored null', { exists: true, value: null }, 7],
    ['an absent key', { exists: false, value: null }, 7],
  ])('gives the validator %s', async (_, entry, expected) => {
    native.answer('plugin:store|get', entry)
    const { readSetting } = await settings()
    await expect(readSetting('finder.sort', numberOr7)).resolves.toBe(expected)
    expect(native.argsOf('plugin:store|get')).toEqual([{ rid: 5, key: 'finder.sort' }])
  })

  it('gives the validator undefined when the store cannot be loaded, and loads only once per page', async () => {
    native.refuse('plugin:store|load', 'no data folder')
    const { readSetting } = await settings()
    const validator = vi.fn(numberOr7)
    await expect(readSetting('scan.savedRanges', validator)).resolves.toBe(7)
    await expect(readSetting('finder.sort', validator)).resolves.toBe(7)
    expect(validator.mock.calls).toEqual([[undefined], [undefined]])
    expect(native.commands()).toEqual(['plugin:store|load'])
  })

  it('gives the validator undefined when the read fails', async () => {
    native.refuse('plugin:store|get', 'resource not found')
    const { readSetting } = await settings()
    await expect(readSetting('finder.sort', numberOr7)).resolves.toBe(7)
  })

  it('calls a throwing validator again with undefined', async () => {
    native.answer('plugin:store|get', { exists: true, value: 'junk' })
    const { readSetting } = await settings()
    const validator = vi.fn((raw: unknown) => (raw === undefined ? 7 : asNumber(raw)))
    await expect(readSetting('finder.sort', validator)).resolves.toBe(7)
    expect(validator.mock.calls).toEqual([['junk'], [undefined]])
  })
})

describe('writeSetting', () => {
  it('stores the value through the shared store and swallows every failure', async () => {
    const { writeSetting } = await settings()
    await writeSetting('finder.bookmarks', ['a'])
    native.refuse('plugin:store|set', 'disk full')
    await expect(writeSetting('finder.bookmarks', ['b'])).resolves.toBeUndefined()
    expect(native.argsOf('plugin:store|load')).toEqual([{ path: 'settings.json' }])
    expect(native.argsOf('plugin:store|set')).toEqual([
      { rid: 5, key: 'finder.bookmarks', value: ['a'] },
      { rid: 5, key: 'finder.bookmarks', value: ['b'] },
    ])
  })
})
