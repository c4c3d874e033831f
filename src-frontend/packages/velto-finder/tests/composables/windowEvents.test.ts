import { mount as mountVue, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useChildWindowNavigation } from '../../src/composables/useChildWindowNavigation'
import { useHideOnClose } from '../../src/composables/useHideOnClose'
import { FakeNative, settle } from '../fakeNative'

let native: FakeNative

const Probe = (setup: () => void) => defineComponent({ setup, render: () => h('div') })

// Every test's views go away after it, so no listener outlives its test.
const mounted: VueWrapper[] = []
const mount: typeof mountVue = (...args) => {
  const wrapper = mountVue(...args)
  mounted.push(wrapper)
  return wrapper
}

afterEach(() => {
  for (const wrapper of mounted.splice(0)) if (wrapper.vm) wrapper.unmount()
  native.dispose()
  vi.restoreAllMocks()
})

describe('useHideOnClose', () => {
  it('turns a close request into hiding the window and the dock icon', async () => {
    native = new FakeNative({ label: 'main' })
    const wrapper = mount(Probe(useHideOnClose))
    await settle()
    expect(native.argsOf('plugin:event|listen')).toEqual([{ event: 'shell://close-requested', target: 'any' }])
    native.emit('shell://close-requested', null)
    await settle()
    expect(native.commands().slice(1)).toEqual(['plugin:window|hide', 'set_dock_visible'])
    expect(native.argsOf('set_dock_visible')).toEqual([{ visible: false }])
    wrapper.unmount()
    expect(native.argsOf('plugin:event|unlisten')).toEqual([{ event: 'shell://close-requested', eventId: 1 }])
  })

  it('keeps the dock icon when the window could not be hidden', async () => {
    native = new FakeNative({ label: 'main' })
    native.refuse('plugin:window|hide', 'window not found: main')
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    mount(Probe(useHideOnClose))
    await settle()
    native.emit('shell://close-requested', null)
    await settle()
    expect(native.commands()).not.toContain('set_dock_visible')
    expect(consoleError).toHaveBeenCalledWith('Failed to hide the window:', 'window not found: main')
  })

  it('lets go of a subscription that completes after the view has gone', async () => {
    native = new FakeNative({ label: 'main' })
    let answer!: (id: number) => void
    native.answer('plugin:event|listen', () => new Promise<number>((resolve) => (answer = resolve)))
    const wrapper = mount(Probe(useHideOnClose))
    wrapper.unmount()
    answer(9)
    await settle()
    expect(native.argsOf('plugin:event|unlisten')).toEqual([{ event: 'shell://close-requested', eventId: 9 }])
    native.emit('shell://close-requested', null)
    await settle()
    expect(native.commands()).not.toContain('plugin:window|hide')
  })
})

describe('useChildWindowNavigation', () => {
  it('replaces the route with each path it is sent, until unmounted', async () => {
    native = new FakeNative({ label: 'update' })
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/update', component: { render: () => null } }, { path: '/:rest(.*)*', component: { render: () => null } }],
    })
    await router.push('/update')
    const replace = vi.spyOn(router, 'replace')
    const wrapper = mount(Probe(useChildWindowNavigation), { global: { plugins: [router] } })
    await settle()
    expect(native.argsOf('plugin:event|listen')).toEqual([{ event: 'child-window-navigate', target: 'update' }])
    native.emit('child-window-navigate', '/update?version=1.2.0')
    native.emit('child-window-navigate', 42)
    await settle()
    expect(replace.mock.calls).toEqual([['/update?version=1.2.0']])
    expect(router.currentRoute.value.fullPath).toBe('/update?version=1.2.0')
    wrapper.unmount()
    native.emit('child-window-navigate', '/update')
    await settle()
    expect(replace).toHaveBeenCalledTimes(1)
  })
})
