import { mount } from '@vue/test-utils'
import type { VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '../../src/bridge'
import { useDeviceSearch } from '../../src/views/finder/composables/useDeviceSearch'
import type { DeviceSearch } from '../../src/views/finder/composables/useDeviceSearch'
import { matchRows, normaliseQuery, searchText } from '../../src/views/finder/search'
import type { DeviceRow } from '../../src/views/finder/device'
import { row } from './rows'

const rows = [
  row('a', { serverName: 'Lab-Kiv', version: '1.2.0', channel: 'stable', modelName: 'K1', addresses: [{ ipV4: '10.0.0.5', mac: 'AA:BB' }] }),
  row('b', { serverName: 'office', version: '2.0.0', channel: 'testing', platform: 'kiv-arm', port: 100, addresses: [{ ipV4: '192.0.2.1', mac: '0010.0a5e.0053' }] }),
  row('c', { serverName: 'store', status: 'error' }),
]

describe('search', () => {
  it('a row is searched by its name, version, channel, model and addresses', () => {
    expect(searchText(rows[0])).toBe('lab-kiv 1.2.0 stable k1 10.0.0.5 aa:bb')
  })

  it.each([
    ['', ['a', 'b', 'c']],
    ['   ', ['a', 'b', 'c']],
    ['10.0', ['a', 'b']],
    ['  LAB  ', ['a']],
    ['stable k1', ['a']],
    ['1.2.0 stable', ['a']],
    ['kiv-arm', []],
    ['error', []],
    ['100', []],
  ])('%j matches %j', (query, ids) => {
    expect(matchRows(rows, normaliseQuery(query)).map((r) => r.id)).toEqual(ids)
  })
})

describe('useDeviceSearch', () => {
  let wrapper: VueWrapper | null = null

  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    vi.restoreAllMocks()
  })

  function mountSearch(withBox = true): { state: DeviceSearch<DeviceRow>; box: HTMLInputElement | null } {
    let state!: DeviceSearch<DeviceRow>
    wrapper = mount(
      defineComponent({
        setup() {
          state = useDeviceSearch(ref(rows))
          return () => h('div', [withBox ? h('input', { id: 'finder-search' }) : null, h('button', { id: 'other' })])
        },
      }),
      { attachTo: document.body },
    )
    return { state, box: document.querySelector<HTMLInputElement>('#finder-search') }
  }

  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    ;(document.activeElement ?? document.body).dispatchEvent(event)
    return event
  }

  it('derives the matched rows and the searching flag from the trimmed, lower-cased query', async () => {
    const { state } = mountSearch()
    state.searchQuery.value = '  OFFICE '
    await nextTick()
    expect([state.isSearching.value, state.matchedRows.value.map((r) => r.id)]).toEqual([true, ['b']])
    state.searchQuery.value = ' '
    expect([state.isSearching.value, state.matchedRows.value.length]).toEqual([false, 3])
  })

  it.each([
    ['linux', { ctrlKey: true, key: 'f' }, true],
    ['linux', { metaKey: true, key: 'f' }, false],
    ['linux', { ctrlKey: true, key: 'F' }, false],
    ['macos', { metaKey: true, key: 'f' }, true],
    ['macos', { ctrlKey: true, key: 'f' }, false],
  ])('on %s, %j focuses the search box: %s', (platform, init, focuses) => {
    vi.spyOn(bridge, 'currentPlatform').mockReturnValue(platform)
    const { box } = mountSearch()
    document.querySelector<HTMLButtonElement>('#other')?.focus()
    const event = press(init)
    expect([document.activeElement === box, event.defaultPrevented]).toEqual([focuses, focuses])
  })

  it('the find key does nothing without a search box', () => {
    mountSearch(false)
    expect(press({ ctrlKey: true, key: 'f' }).defaultPrevented).toBe(false)
  })

  it.each([
    ['empties a query of spaces first', '  ', ['', true]],
    ['empties a query first', 'lab', ['', true]],
    ['then leaves the box', '', ['', false]],
  ])('Escape in the search box %s', (_, query, [after, focused]) => {
    const { state, box } = mountSearch()
    state.searchQuery.value = query
    box?.focus()
    expect(press({ key: 'Escape' }).defaultPrevented).toBe(true)
    expect([state.searchQuery.value, document.activeElement === box]).toEqual([after, focused])
  })

  it('Escape elsewhere is left alone', () => {
    const { state } = mountSearch()
    state.searchQuery.value = 'lab'
    document.querySelector<HTMLButtonElement>('#other')?.focus()
    expect(press({ key: 'Escape' }).defaultPrevented).toBe(false)
    expect(state.searchQuery.value).toBe('lab')
  })

  it('the keys end with the view', () => {
    const { box } = mountSearch()
    wrapper?.unmount()
    wrapper = null
    document.body.appendChild(box as HTMLInputElement)
    expect(press({ ctrlKey: true, key: 'f' }).defaultPrevented).toBe(false)
    box?.remove()
  })
})
