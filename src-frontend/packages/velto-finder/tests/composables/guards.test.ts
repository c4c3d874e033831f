import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { useCloseOnEscape } from '../../src/composables/useCloseOnEscape'
import { useReloadGuard } from '../../src/composables/useReloadGuard'
import { useSelectAllGuard } from '../../src/composables/useSelectAllGuard'
import { allowsContextMenu, isReloadKey } from '../../src/shell/guards'
import { FakeNative, settle } from '../fakeNative'

let native: FakeNative | null = null
let wrapper: VueWrapper | null = null

// A component with a text field, a textarea and a plain row, using `setup`'s composables.
function mountWith(setup: () => void) {
  wrapper = mount(
    defineComponent({
      setup,
      render: () =>
        h('div', [h('input', { id: 'field' }), h('textarea', { id: 'notes' }), h('div', { id: 'row' }, [h('span', { id: 'cell' }, 'a device')])]),
    }),
    { attachTo: document.body },
  )
  return wrapper
}

const el = (id: string) => document.getElementById(id)!

function key(target: EventTarget, init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  native?.dispose()
  native = null
  document.getSelection()?.removeAllRanges()
  vi.restoreAllMocks()
})

describe('isReloadKey', () => {
  it.each([
    [{ key: 'F5' }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'r', metaKey: true }, true],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'R', metaKey: true, shiftKey: true }, true],
    [{ key: 'F5', shiftKey: true }, true],
    [{ key: 'F5', altKey: true }, false],
    [{ key: 'r', ctrlKey: true, altKey: true }, false],
    [{ key: 'r' }, false],
    [{ key: 'F6' }, false],
    [{ key: 'e', ctrlKey: true }, false],
  ])('%j → %s', (init, expected) => {
    expect(isReloadKey({ altKey: false, ctrlKey: false, metaKey: false, ...init })).toBe(expected)
  })
})

describe('useReloadGuard', () => {
  it('prevents the reload keys before anything else sees them, and only those', () => {
    mountWith(useReloadGuard)
    expect(key(el('row'), { key: 'F5' }).defaultPrevented).toBe(true)
    expect(key(el('field'), { key: 'r', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true)
    expect(key(el('row'), { key: 'F5', altKey: true }).defaultPrevented).toBe(false)
    expect(key(el('field'), { key: 'a', ctrlKey: true }).defaultPrevented).toBe(false)
  })

  it('keeps the context menu for text fields and selected text only', () => {
    mountWith(useReloadGuard)
    const menu = (target: Element) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      target.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(menu(el('cell'))).toBe(true)
    expect(menu(el('field'))).toBe(false)
    expect(menu(el('notes'))).toBe(false)
    document.getSelection()!.selectAllChildren(el('cell'))
    expect(menu(el('row'))).toBe(false)
  })

  it('lets go of its listeners when unmounted', () => {
    mountWith(useReloadGuard).unmount()
    wrapper = null
    expect(key(document.body, { key: 'F5' }).defaultPrevented).toBe(false)
  })

  it.each([
    [null, '', false],
    [null, 'text', true],
    [document.createElement('textarea'), '', true],
  ])('allowsContextMenu(%s, %j) is %s', (target, selection, expected) => {
    expect(allowsContextMenu(target, selection)).toBe(expected)
  })
})

describe('useSelectAllGuard', () => {
  function guarded(platform: string) {
    native = new FakeNative({ platform })
    const reached = vi.fn()
    const shortcut = vi.fn()
    mountWith(() => {
      useSelectAllGuard()
    })
    el('row').addEventListener('keydown', reached)
    el('field').addEventListener('keydown', reached)
    // Another window capture listener, where the page keeps its own shortcuts.
    window.addEventListener('keydown', shortcut, { capture: true })
    return { reached, shortcut, done: () => window.removeEventListener('keydown', shortcut, { capture: true }) }
  }

  it.each([
    // platform, where the focus is, modifier, key → default prevented, reaches elements
    ['linux', 'row', { ctrlKey: true }, 'a', true, false],
    ['linux', 'field', { ctrlKey: true }, 'a', false, false],
    ['linux', 'notes', { ctrlKey: true }, 'a', false, false],
    ['linux', 'row', { ctrlKey: true }, 'c', false, false],
    ['linux', 'row', { metaKey: true }, 'a', false, true],
    ['linux', 'row', {}, 'a', false, true],
    ['macos', 'row', { metaKey: true }, 'a', true, false],
    ['macos', 'field', { metaKey: true }, 'a', false, false],
    ['macos', 'row', { ctrlKey: true }, 'a', false, true],
  ])('on %s with the focus on %s, %j+%s: prevented %s, reaches elements %s', (platform, focus, modifiers, letter, prevented, reaches) => {
    const { reached, shortcut, done } = guarded(platform)
    const target = el(focus) as HTMLElement
    if (focus !== 'row') target.focus()
    const event = key(target, { key: letter, ...modifiers })
    done()
    expect(event.defaultPrevented).toBe(prevented)
    expect(reached).toHaveBeenCalledTimes(reaches ? 1 : 0)
    expect(shortcut).toHaveBeenCalledTimes(1)
  })
})

describe('useCloseOnEscape', () => {
  function closes(guard: (() => boolean) | undefined, init: KeyboardEventInit, stopAt?: string) {
    native = new FakeNative({ label: 'about' })
    mountWith(() => useCloseOnEscape(guard))
    if (stopAt) el(stopAt).addEventListener('keydown', (event) => event.stopPropagation())
    key(el('field'), init)
    return native.argsOf('plugin:window|close')
  }

  it.each([
    ['Escape without a guard', undefined, { key: 'Escape' }, undefined, [{ label: 'about' }]],
    ['Escape with a guard that agrees', () => true, { key: 'Escape' }, undefined, [{ label: 'about' }]],
    ['Escape with a guard that refuses', () => false, { key: 'Escape' }, undefined, []],
    ['Escape stopped by a component', undefined, { key: 'Escape' }, 'field', []],
    ['another key', undefined, { key: 'Enter' }, undefined, []],
  ])('%s', async (_, guard, init, stopAt, expected) => {
    const calls = closes(guard, init, stopAt)
    await settle()
    expect(calls).toEqual(expected)
  })
})
