import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ChannelIcon from '../../src/views/finder/ChannelIcon.vue'
import { isRefreshKey } from '../../src/views/finder/composables/useRefreshShortcut'
import { moveTarget } from '../../src/views/finder/composables/useTableKeyboardNavigation'
import { canRefresh, isBusy, progressPercent, rangeLabel, showChannelIcons } from '../../src/views/finder/derived'

describe('device list values', () => {
  it.each([
    [null, 0],
    [{ done: 0, total: 0 }, 0],
    [{ done: 5, total: 0 }, 0],
    [{ done: 1, total: 8 }, 13],
    [{ done: 29, total: 200 }, 15],
    [{ done: 1, total: 3 }, 33],
    [{ done: 2, total: 3 }, 67],
    [{ done: 1023, total: 1024 }, 100],
    [{ done: 1024, total: 1024 }, 100],
  ])('progress %j is %d per cent', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent)
  })

  it.each([
    [['192.0.2.1', '192.0.2.254'] as [string, string], '192.0.2.1 – 192.0.2.254'],
    [null, 'Network Scanner'],
  ])('range %j reads %j', (range, label) => {
    expect(rangeLabel(range, 'Network Scanner')).toBe(label)
  })

  it.each([
    [[], false],
    [['stable', 'stable'], false],
    [['stable', 'testing'], true],
    [['stable', ''], true],
  ])('channels %j show icons: %s', (channels, shown) => {
    expect(showChannelIcons(channels.map((channel) => ({ channel })))).toBe(shown)
  })

  it.each([
    [{ isLoading: false, isDisconnected: false, scanProgress: null }, true],
    [{ isLoading: true, isDisconnected: false, scanProgress: null }, false],
    [{ isLoading: false, isDisconnected: true, scanProgress: null }, false],
    [{ isLoading: false, isDisconnected: false, scanProgress: { done: 0, total: 0 } }, false],
  ])('%j can refresh: %s', (state, can) => {
    expect(canRefresh(state)).toBe(can)
  })

  it.each([
    [{ isLoading: false, isSettling: false, scanProgress: null }, false],
    [{ isLoading: false, isSettling: true, scanProgress: null }, true],
    [{ isLoading: false, isSettling: false, scanProgress: { done: 1, total: 2 } }, true],
  ])('%j is busy: %s', (state, busy) => {
    expect(isBusy(state)).toBe(busy)
  })
})

describe('refresh shortcut', () => {
  const key = (key: string, held: Partial<Record<'altKey' | 'shiftKey' | 'ctrlKey' | 'metaKey', boolean>> = {}) => ({
    key,
    altKey: false,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    ...held,
  })

  it.each([
    [key('r', { ctrlKey: true }), false, true],
    [key('R', { ctrlKey: true }), false, true],
    [key('F5'), false, true],
    [key('F5', { ctrlKey: true }), false, false],
    [key('r', { ctrlKey: true, shiftKey: true }), false, false],
    [key('F5', { altKey: true }), false, false],
    [key('r', { metaKey: true }), false, false],
    [key('r'), false, false],
    [key('r', { metaKey: true }), true, true],
    [key('r', { ctrlKey: true }), true, false],
    [key('F5'), true, false],
  ])('%j on macOS %s refreshes: %s', (event, macOS, refreshes) => {
    expect(isRefreshKey(event, macOS)).toBe(refreshes)
  })
})

describe('table moves', () => {
  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowUp', -1, 0],
    ['ArrowDown', 1, 2],
    ['ArrowDown', 4, 4],
    ['ArrowUp', 0, 0],
    ['ArrowUp', 3, 2],
    ['Home', 3, 0],
    ['End', -1, 4],
  ])('%s from row %d of 5 lands on %d', (key, from, to) => {
    expect(moveTarget(key, from, 5)).toBe(to)
  })
})

describe('ChannelIcon', () => {
  it.each([
    ['stable', 'stable', 'stable'],
    ['testing', 'testing', 'testing'],
    ['unstable', 'unstable', 'unstable'],
    ['beta', 'unknown', 'beta'],
    ['constructor', 'unknown', 'constructor'],
    ['', 'unknown', null],
  ])('%j is drawn as %s, labelled %j', (channel, tone, label) => {
    const icon = mount(ChannelIcon, { props: { channel } })
    expect(icon.classes()).toContain(`finder-channel-icon--${tone}`)
    expect(icon.attributes('aria-label') ?? null).toBe(label)
    expect(icon.attributes('aria-hidden') ?? null).toBe(label === null ? 'true' : null)
    expect(icon.attributes('data-tip') ?? null).toBe(label)
    icon.unmount()
  })
})
