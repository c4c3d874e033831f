import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { about_links as aboutLinks } from '../../../../../native/config/build-settings.json'
import AboutView from '../../src/views/about/index.vue'
import { FakeNative } from '../fakeNative'
import { mountView, readable, unmountViews } from '../mountView'

let native: FakeNative

beforeEach(() => {
  native = new FakeNative({ label: 'about' })
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2031, 0, 1, 0, 30) })
})

afterEach(() => {
  unmountViews()
  native.dispose()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('about view', () => {
  it('shows the logo, the version, both links and the rights line of this year', async () => {
    native.answer('plugin:app|version', '1.0.4')
    const { wrapper } = await mountView(AboutView, '/about')
    const logo = wrapper.get('img')
    expect(logo.attributes()).toMatchObject({ alt: 'VELTO Finder Logo', width: '64', height: '64' })
    // The 128 x 128 picture inside the view's script, not a file of its own.
    const [, base64] = logo.attributes('src')!.match(/^data:image\/png;base64,(.+)$/) ?? []
    const png = Buffer.from(base64 ?? '', 'base64')
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG')
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([128, 128])
    expect(readable(wrapper.get('h1'))).toBe('About')
    expect(readable(wrapper.get('h1 + p'))).toBe('Version 1.0.4')
    expect(wrapper.findAll('a').map((a) => [readable(a), a.attributes('href'), a.attributes('target'), a.attributes('rel')])).toEqual([
      ['Privacy Policy', aboutLinks.privacy_policy, '_blank', 'noopener noreferrer'],
      ['Terms of Service', aboutLinks.terms_of_service, '_blank', 'noopener noreferrer'],
    ])
    expect(readable(wrapper.get('a + a + p'))).toBe('@ 2031 VELTO Inc. All rights reserved.')
  })

  it('leaves the version empty when it cannot be read', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    native.refuse('plugin:app|version', 'app.version not allowed')
    const { wrapper } = await mountView(AboutView, '/about')
    expect(readable(wrapper.get('h1 + p'))).toBe('Version')
    expect(errors).toHaveBeenCalledWith('Failed to read the app version:', 'app.version not allowed')
  })

  it('closes its window on Escape', async () => {
    await mountView(AboutView, '/about')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(native.argsOf('plugin:window|close')).toEqual([{ label: 'about' }])
  })
})
