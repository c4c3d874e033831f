import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import UpdateView from '../../src/views/update/index.vue'
import { deferred, FakeNative } from '../fakeNative'
import { mountView, readable, unmountViews } from '../mountView'

const NOTES = 'https://stable.download.velto.example/apps/finder/notes/1.0.5'
const OFFER = { rid: 7, currentVersion: '1.0.4', version: '1.0.5', date: null, body: NOTES }

let native: FakeNative

beforeEach(() => {
  native = new FakeNative({ label: 'update' })
})

afterEach(() => {
  unmountViews()
  native.dispose()
  vi.restoreAllMocks()
})

const buttons = (wrapper: Awaited<ReturnType<typeof mountView>>['wrapper']) =>
  wrapper.findAll('button').map((button) => ({ text: readable(button), disabled: button.element.disabled }))

const pressEscape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

describe('update view', () => {
  it.each([
    ['/update?version=1.0.5&note=' + encodeURIComponent(NOTES), 'VELTO Finder 1.0.5 is available. (Release Note)', ['Update Now', 'Close']],
    ['/update?version=1.0.5&note=Bug%20fixes', 'VELTO Finder 1.0.5 is available.', ['Update Now', 'Close']],
    ['/update?version=1.0.5&note=http%3A%2F%2Fplain.velto.example%2F', 'VELTO Finder 1.0.5 is available.', ['Update Now', 'Close']],
    ['/update?version=1.0.5&failed=1', 'VELTO Finder 1.0.5 is available.', ['Update Now', 'Close']],
    ['/update?failed=1', 'Unable to check for updates. Please check your network connection and try again.', ['Close']],
    ['/update?version=&failed=1', 'Unable to check for updates. Please check your network connection and try again.', ['Close']],
    ['/update?note=' + encodeURIComponent(NOTES), 'The app is up to date.', ['Close']],
    ['/update', 'The app is up to date.', ['Close']],
  ])('%s reads "%s" with the buttons %j', async (path, text, labels) => {
    const { wrapper } = await mountView(UpdateView, path)
    expect(readable(wrapper.find('p'))).toBe(text)
    expect(buttons(wrapper)).toEqual(labels.map((label) => ({ text: label, disabled: false })))
  })

  it('links the release notes for a new browsing context and paints Update Now teal', async () => {
    const { wrapper } = await mountView(UpdateView, '/update?version=1.0.5&note=' + encodeURIComponent(NOTES))
    const link = wrapper.get('p a')
    expect(link.attributes()).toMatchObject({ href: NOTES, target: '_blank', rel: 'noopener noreferrer' })
    expect(wrapper.get('button.a-primary-button').classes()).toEqual(
      expect.arrayContaining(['bg-teal-500', 'border-teal-500', 'hover:bg-teal-600', 'hover:border-teal-600']),
    )
    expect(wrapper.get('button.a-secondary-button').text()).toBe('Close')
  })

  it('follows a newer check result sent to the window', async () => {
    const { wrapper } = await mountView(UpdateView, '/update')
    expect(native.argsOf('plugin:event|listen')).toEqual([{ event: 'child-window-navigate', target: 'update' }])
    native.emit('child-window-navigate', '/update?version=1.0.6')
    await flushPromises()
    expect(readable(wrapper.find('p'))).toBe('VELTO Finder 1.0.6 is available.')
    expect(buttons(wrapper).map((button) => button.text)).toEqual(['Update Now', 'Close'])
  })

  it('closes its window through close_window; a refusal only goes to the console', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper } = await mountView(UpdateView, '/update')
    await wrapper.get('button').trigger('click')
    await flushPromises()
    expect(native.argsOf('close_window')).toEqual([{ label: 'update' }])
    expect(errors).not.toHaveBeenCalled()

    native.refuse('close_window', "Window 'update' not found")
    await wrapper.get('button').trigger('click')
    await flushPromises()
    expect(errors).toHaveBeenCalledWith('Failed to close update window:', "Window 'update' not found")
  })
})

describe('Update Now', () => {
  async function offered() {
    const check = deferred()
    native.answer('plugin:updater|check', () => check.promise)
    const view = await mountView(UpdateView, '/update?version=1.0.5&note=' + encodeURIComponent(NOTES))
    await view.wrapper.get('button.a-primary-button').trigger('click')
    return { ...view, check }
  }

  it('checks again and stops when nothing is offered any more', async () => {
    const { wrapper, check } = await offered()
    expect(buttons(wrapper)).toEqual([
      { text: 'Checking...', disabled: true },
      { text: 'Close', disabled: true },
    ])
    check.resolve(null)
    await flushPromises()
    expect(buttons(wrapper)).toEqual([
      { text: 'Update Now', disabled: false },
      { text: 'Close', disabled: false },
    ])
    expect(native.commands()).not.toContain('plugin:updater|download_and_install')
    expect(native.commands()).not.toContain('plugin:process|restart')
  })

  it('runs once for a double click', async () => {
    const check = deferred()
    native.answer('plugin:updater|check', () => check.promise)
    const { wrapper } = await mountView(UpdateView, '/update?version=1.0.5')
    // Both clicks land before the button is drawn disabled.
    const button = wrapper.get('button.a-primary-button').element as HTMLButtonElement
    button.click()
    button.click()
    check.resolve(null)
    await flushPromises()
    expect(native.argsOf('plugin:updater|check')).toHaveLength(1)
  })

  it('installs what the new check offers, then restarts', async () => {
    const install = deferred()
    native.answer('plugin:updater|download_and_install', () => install.promise)
    const { wrapper, check } = await offered()
    check.resolve(OFFER)
    await flushPromises()
    expect(buttons(wrapper)).toEqual([
      { text: 'Updating...', disabled: true },
      { text: 'Close', disabled: true },
    ])
    const [args] = native.argsOf('plugin:updater|download_and_install')
    expect(args).toEqual({ rid: 7, onEvent: { __channel__: expect.any(Number) } })
    expect(native.commands()).not.toContain('plugin:process|restart')

    install.resolve(null)
    await flushPromises()
    expect(native.commands().slice(-2)).toEqual(['__channel_release', 'plugin:process|restart'])
    expect(native.argsOf('__channel_release')).toEqual([{ id: (args.onEvent as { __channel__: number }).__channel__ }])
  })

  it.each([
    ['the check', 'plugin:updater|check', 'Cannot reach the update server: timed out'],
    ['the download', 'plugin:updater|download_and_install', 'Cannot verify the update: the package does not match its signature'],
    ['the restart', 'plugin:process|restart', 'Cannot restart: the installed executable is missing'],
  ])('returns to idle when %s fails', async (_, cmd, text) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    native.answer('plugin:updater|check', OFFER).refuse(cmd, text)
    const { wrapper } = await mountView(UpdateView, '/update?version=1.0.5')
    await wrapper.get('button.a-primary-button').trigger('click')
    await flushPromises()
    expect(errors).toHaveBeenCalledWith('Update failed:', text)
    expect(buttons(wrapper)).toEqual([
      { text: 'Update Now', disabled: false },
      { text: 'Close', disabled: false },
    ])
    expect(readable(wrapper.find('p'))).toBe('VELTO Finder 1.0.5 is available.')
  })

  it('keeps Escape from closing the window while it checks or installs', async () => {
    const install = deferred()
    native.answer('plugin:updater|download_and_install', () => install.promise)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { check } = await offered()
    pressEscape()
    check.resolve(OFFER)
    await flushPromises()
    pressEscape()
    install.reject('Cannot download the update: the connection was reset')
    await flushPromises()
    expect(native.commands()).not.toContain('plugin:window|close')
    // A failed download lets its progress channel go all the same.
    expect(native.commands()).toContain('__channel_release')

    pressEscape()
    await flushPromises()
    expect(native.argsOf('plugin:window|close')).toEqual([{ label: 'update' }])
  })
})
