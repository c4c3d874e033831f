import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeNative } from '../fakeNative'

let native: FakeNative
let settle: () => Promise<unknown>

// A fresh page each time: its own router, bridge and settings handle.
async function page(address: string, identity: { label?: string; platform?: string }) {
  window.history.replaceState(null, '', address)
  document.body.innerHTML = '<div id="app"></div>'
  const fake = await import('../fakeNative')
  settle = fake.settle
  native = new fake.FakeNative(identity)
  native
    .answer('plugin:window|get_all_windows', ['main'])
    .answer('plugin:tray|get_by_id', null)
    .answer('plugin:menu|new', 10)
    .answer('plugin:menu|create_default', 30)
    .answer('plugin:menu|items', [{ rid: 31, id: 'app', kind: 'Submenu' }])
  const { startPage } = await import('../../src/shell/startup')
  const { router } = await import('../../src/router')
  return { startPage, router }
}

const clearLocaleCookie = () => (document.cookie = 'locale=; expires=Thu, 01 Jan 1970 00:00:00 GMT')

beforeEach(() => {
  vi.resetModules()
  clearLocaleCookie()
})

afterEach(() => {
  native.dispose()
  clearLocaleCookie()
  vi.doUnmock('../../src/kit/i18n/loadLocale')
  vi.restoreAllMocks()
})

describe('startPage', () => {
  it('mounts the finder route in the language of the address, then builds the tray in it', async () => {
    const { startPage, router } = await page('/index.html?locale=de-DE', { label: 'main', platform: 'linux' })
    const app = await startPage()
    expect(app).toBeDefined()
    expect(document.cookie).toContain('locale=de-DE')
    expect(window.location.search).toBe('')
    await router.isReady()
    await settle()
    expect(router.currentRoute.value.name).toBe('finder')
    expect(window.location.hash).toBe('#/')
    const items = native.argsOf('plugin:menu|new')[0].items as { text: string }[]
    expect(items.map((item) => item.text)).toEqual(['Anzeigen', 'VELTO Finder beenden'])
    app!.unmount()
  })

  it('builds the application menu, then the tray icon, once the first navigation is done', async () => {
    const { startPage, router } = await page('/index.html', { label: 'main', platform: 'macos' })
    const app = await startPage()
    const before = native.commands()
    await router.isReady()
    await settle()
    const order = native.commands().filter((cmd) => /menu\|create_default|tray\|get_by_id/.test(cmd))
    expect(before.filter((cmd) => /menu|tray/.test(cmd))).toEqual([])
    expect(order).toEqual(['plugin:menu|create_default', 'plugin:tray|get_by_id'])
    app!.unmount()
  })

  it('marks the first paint of the first route for the launch benchmark', async () => {
    const { startPage, router } = await page('/index.html', { label: 'main', platform: 'linux' })
    performance.clearMarks()
    const app = await startPage()
    await router.isReady()
    await vi.waitFor(() => expect(performance.getEntriesByName('velto:first-paint')).toHaveLength(1))
    app!.unmount()
  })

  it('writes the theme sheets made at build time and installs the library with its theme off', async () => {
    const { startPage, router } = await page('/index.html', { label: 'main', platform: 'linux' })
    const { default: prebuilt } = await import('virtual:theme-sheets')
    document.head.innerHTML = ''
    const app = await startPage()
    await router.isReady()
    await settle()
    expect(document.querySelector('.finder-table')).not.toBeNull()
    expect(app!.config.globalProperties.$primevue.config.theme).toBe('none')
    const themeSheets = [...document.head.querySelectorAll('style[data-primevue-style-id]')]
      .map((el) => ({ name: el.getAttribute('data-primevue-style-id')!, css: el.textContent }))
      .filter(({ name }) => /-variables$|-style$|^layer-order$/.test(name))
    expect(themeSheets).toEqual(prebuilt)
    expect(prebuilt.map((sheet) => sheet.name)).toContain('select-variables')
    app!.unmount()
  })

  it('sends every other path to the finder', async () => {
    const { startPage, router } = await page('/index.html#/nowhere/at/all', { label: 'main', platform: 'linux' })
    const app = await startPage()
    await router.isReady()
    expect(router.currentRoute.value.name).toBe('finder')
    app!.unmount()
  })

  it('reports a tray that cannot be made and goes on', async () => {
    const { startPage, router } = await page('/index.html', { label: 'main', platform: 'linux' })
    native.refuse('plugin:tray|get_by_id', 'tray.get_by_id not allowed')
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const app = await startPage()
    await router.isReady()
    await settle()
    expect(consoleError).toHaveBeenCalledWith('Failed to set up the tray icon:', 'tray.get_by_id not allowed')
    app!.unmount()
  })

  it('leaves the window empty when the catalogue cannot be loaded', async () => {
    vi.doMock('../../src/kit/i18n/loadLocale', () => ({ loadLocale: () => Promise.reject(new Error('offline')) }))
    const { startPage } = await page('/index.html', { label: 'main', platform: 'linux' })
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(startPage()).resolves.toBeUndefined()
    await settle()
    expect(document.getElementById('app')!.innerHTML).toBe('')
    expect(native.sent).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('Failed to load the messages:', new Error('offline'))
  })
})
