import { flushPromises } from '@vue/test-utils'
import { effectScope, shallowRef } from 'vue'
import type { EffectScope } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { normaliseBookmarks } from '../../src/views/finder/bookmarks'
import type { Bookmarks } from '../../src/views/finder/composables/useBookmarks'
import type { DeviceRow } from '../../src/views/finder/device'
import { record, row } from './rows'
import { completeReads, resetSettings, stored, writes } from './settingsFake'

vi.mock('../../src/shell/settings', async () => (await import('./settingsFake')).settingsModule)
const { useBookmarks } = await import('../../src/views/finder/composables/useBookmarks')

describe('normaliseBookmarks', () => {
  it.each([
    ['an object', { deviceId: 'D-1' }, []],
    ['a text', 'D-1', []],
    ['null', null, []],
    ['nothing', undefined, []],
    ['records that are no object or have no text identity', [null, 'D-1', ['D-1'], { deviceId: 7 }, { serverName: 'x' }], []],
    ['two records of one device', [record('D-1', { serverName: 'first' }), record('D-1', { serverName: 'second' })], [record('D-1', { serverName: 'first' })]],
    [
      'fields of the wrong type',
      [{ deviceId: 'D-1', serverName: 5, version: null, channel: ['stable'], modelName: {}, platform: true, port: '80', addresses: 'x' }],
      [record('D-1', { serverName: '', port: 0 })],
    ],
    [
      'addresses without both texts',
      [record('D-1', { addresses: [{ ipV4: '192.0.2.1' }, { ipV4: '192.0.2.2', mac: 'b', extra: 1 }, 'x', { mac: 'c' }] })],
      [record('D-1', { addresses: [{ ipV4: '192.0.2.2', mac: 'b' }] })],
    ],
  ])('%s', (_, raw, expected) => {
    expect(normaliseBookmarks(raw)).toEqual(expected)
  })

  it('writes every record with one key order, whatever order it was stored in', () => {
    const [normalised] = normaliseBookmarks([{ port: 1, platform: 'p', modelName: 'm', channel: 'c', version: 'v', addresses: [{ mac: 'm', ipV4: 'i' }], serverName: 's', deviceId: 'D' }])
    expect(JSON.stringify(normalised)).toBe(
      '{"deviceId":"D","serverName":"s","addresses":[{"ipV4":"i","mac":"m"}],"version":"v","channel":"c","modelName":"m","platform":"p","port":1}',
    )
  })
})

describe('useBookmarks', () => {
  let scope: EffectScope
  const rows = shallowRef<DeviceRow[]>([])

  function start(streamed: DeviceRow[] = []): Bookmarks {
    rows.value = streamed
    scope = effectScope()
    return scope.run(() => useBookmarks(rows)) as Bookmarks
  }

  const load = async () => {
    completeReads()
    await flushPromises()
  }

  beforeEach(resetSettings)
  afterEach(() => scope.stop())

  it('a bookmark set before the stored list is read survives the read, after the stored ones, and is written once', async () => {
    stored.set('finder.bookmarks', [record('D-9'), record('D-1', { serverName: 'stored' })])
    const bookmarks = start([row('a', { deviceId: 'D-1' }), row('b', { deviceId: 'D-2' })])
    bookmarks.toggleBookmark('D-2')
    await flushPromises()
    expect(writes).toEqual([])
    await load()
    expect(writes).toEqual([['finder.bookmarks', [record('D-9'), record('D-1', { serverName: 'a' }), record('D-2', { serverName: 'b' })]]])
    expect(['D-9', 'D-1', 'D-2', 'D-3'].map(bookmarks.isBookmarked)).toEqual([true, true, true, false])
  })

  it('a bookmark already stored keeps its stored place', async () => {
    stored.set('finder.bookmarks', [record('D-9'), record('D-1')])
    const bookmarks = start([row('D-1')])
    bookmarks.toggleBookmark('D-1')
    await load()
    expect(writes.at(-1)?.[1]).toEqual([record('D-9'), record('D-1')])
  })

  it('loading writes nothing when the streamed rows match the stored records', async () => {
    stored.set('finder.bookmarks', [record('D-1'), record('D-2')])
    start([row('D-1')])
    await load()
    expect(writes).toEqual([])
  })

  it('a streamed bookmark is refreshed and written when its row changes, and only then', async () => {
    stored.set('finder.bookmarks', [record('D-1')])
    start([row('D-1')])
    await load()
    rows.value = [row('D-1')]
    await flushPromises()
    expect(writes).toEqual([])
    const addresses = [{ ipV4: '192.0.2.1', mac: 'a' }]
    rows.value = [row('D-1', { version: '1.3.0', addresses, status: 'error' })]
    await flushPromises()
    expect(writes).toEqual([['finder.bookmarks', [record('D-1', { version: '1.3.0', addresses })]]])
  })

  it('toggling records the first row of a device; synchronising takes the last', async () => {
    const bookmarks = start([row('a', { deviceId: 'D', serverName: 'first' }), row('b', { deviceId: 'D', serverName: 'last' })])
    await load()
    bookmarks.toggleBookmark('D')
    expect(writes.at(-1)?.[1]).toEqual([record('D', { serverName: 'first' })])
    rows.value = [...rows.value]
    await flushPromises()
    expect(writes.at(-1)?.[1]).toEqual([record('D', { serverName: 'last' })])
  })

  it('bookmarks of devices that are not streamed are offline rows, in bookmark order', async () => {
    stored.set('finder.bookmarks', [record('D-3', { port: 80 }), record('D-1'), record('D-2')])
    const bookmarks = start([row('D-1')])
    await load()
    expect(bookmarks.offlineRows.value.map((r) => [r.id, r.rowKey, r.status, r.port])).toEqual([
      ['D-3', 'offline:D-3', 'offline', 80],
      ['D-2', 'offline:D-2', 'offline', 49502],
    ])
    rows.value = []
    await flushPromises()
    expect(bookmarks.offlineRows.value.map((r) => r.id)).toEqual(['D-3', 'D-1', 'D-2'])
  })

  it('an offline row can be un-bookmarked but not bookmarked again', async () => {
    stored.set('finder.bookmarks', [record('D-1'), record('D-2')])
    const bookmarks = start()
    await load()
    bookmarks.toggleBookmark('D-1')
    expect(writes).toEqual([['finder.bookmarks', [record('D-2')]]])
    bookmarks.toggleBookmark('D-1')
    expect([bookmarks.isBookmarked('D-1'), writes.length, bookmarks.offlineRows.value.map((r) => r.id)]).toEqual([false, 1, ['D-2']])
  })

  it('an offline row and a streamed row of one identity keep distinct keys', async () => {
    stored.set('finder.bookmarks', [record('kiv-1._kiv._tcp.local.')])
    const streamed = row('kiv-1._kiv._tcp.local.', { deviceId: 'D-1' })
    const bookmarks = start([streamed])
    await load()
    const [offline] = bookmarks.offlineRows.value
    expect(offline.id).toBe(streamed.id)
    expect(offline.rowKey).not.toBe(streamed.rowKey)
  })
})
