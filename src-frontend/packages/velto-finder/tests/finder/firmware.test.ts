import { flushPromises } from '@vue/test-utils'
import { effectScope, shallowRef } from 'vue'
import type { EffectScope } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '../../src/bridge'
import type { HttpResponse } from '../../src/bridge'
import type { FirmwareUpdateCheck } from '../../src/views/finder/composables/useFirmwareUpdateCheck'
import { useFirmwareUpdateCheck } from '../../src/views/finder/composables/useFirmwareUpdateCheck'
import type { DeviceRow } from '../../src/views/finder/device'
import { indexReleaseLists, newerRelease, newestVersion, releaseListUrl } from '../../src/views/finder/releases'
import { row } from './rows'

vi.mock('../../src/bridge', async (original) => ({ ...(await original<typeof import('../../src/bridge')>()), fetch: vi.fn() }))

const STABLE = 'https://stable.download.velto.example/kiv/kiv-x86/metadata.json'

describe('release lists', () => {
  it.each([
    ['stable', 'kiv-x86', STABLE],
    ['testing', 'kiv-arm', 'https://testing.download.velto.example/kiv/kiv-arm/metadata.json'],
    ['unstable', 'a b', 'https://unstable.download.velto.example/kiv/a b/metadata.json'],
    ['beta', 'kiv-x86', ''],
    ['', 'kiv-x86', ''],
    ['Stable', 'kiv-x86', ''],
    ['constructor', 'kiv-x86', ''],
    ['__proto__', 'kiv-x86', ''],
    ['stable', '', ''],
  ])('channel %j, platform %j: %j', (channel, platform, url) => {
    expect(releaseListUrl({ channel, platform })).toBe(url)
  })

  it('each list once, in order of first appearance', () => {
    const rows = [
      { channel: 'stable', platform: 'b' },
      { channel: 'testing', platform: 'a' },
      { channel: 'beta', platform: 'a' },
      { channel: 'stable', platform: 'a' },
      { channel: 'stable', platform: 'b' },
    ]
    const lists = indexReleaseLists(rows)
    expect(lists.urls.map((url) => url.replace(/^https:\/\/([a-z]+)\..*\/kiv\/(.*)\/metadata.json$/, '$1 $2'))).toEqual(['stable b', 'testing a', 'stable a'])
    expect(rows.map((r) => lists.urlOf(r))).toEqual(rows.map(releaseListUrl))
  })

  it.each([
    ['the greatest valid key', { versions: { '1.2.0': {}, '1.10.0': {}, latest: {} } }, '1.10.0'],
    ['pre-releases below their release', { versions: { '2.0.0-rc.1': 1, '1.9.9': 1 } }, '2.0.0-rc.1'],
    ['the first of equal versions', { versions: { 'v1.2.3': 1, '1.2.3': 1 } }, 'v1.2.3'],
    ['no valid key', { versions: { latest: 1, '=1.0.0': 1 } }, ''],
    ['no versions', { other: 1 }, ''],
    ['versions that are null', { versions: null }, ''],
    ['a list that is an array', [{ versions: { '1.0.0': 1 } }], ''],
    ['a list that is a number', 3, ''],
  ])('newest version: %s', (_, list, newest) => {
    expect(newestVersion(list)).toBe(newest)
  })

  it('a list that is JSON null is a failed read', () => {
    expect(() => newestVersion(null)).toThrow()
  })

  it.each([
    ['1.2.0', '1.2.0-rc.1', '1.2.0'],
    ['1.2.0', '1.2.0', ''],
    ['1.2.0', '1.3.0', ''],
    ['1.2.0', 'v1.1.0', '1.2.0'],
    ['1.2.0', 'abc', ''],
    ['1.2.0', '', ''],
    ['', '1.0.0', ''],
  ])('newest %j for a device at %j offers %j', (latest, installed, offered) => {
    expect(newerRelease(latest, installed)).toBe(offered)
  })
})

describe('useFirmwareUpdateCheck', () => {
  let scope: EffectScope
  const rows = shallowRef<DeviceRow[]>([])
  const fetchMock = vi.mocked(bridge.fetch)
  let consoleError: ReturnType<typeof vi.spyOn>

  const answer = (status: number, body: string): HttpResponse => ({
    status,
    ok: status >= 200 && status < 300,
    url: '',
    headers: {},
    text: async () => body,
    json: async () => JSON.parse(body),
  })
  const list = (...versions: string[]) => answer(200, JSON.stringify({ versions: Object.fromEntries(versions.map((v) => [v, {}])) }))
  const device = (id: string, version: string, fields: Partial<DeviceRow> = {}) => row(id, { version, channel: 'stable', platform: 'kiv-x86', ...fields })

  function start(streamed: DeviceRow[] = []): FirmwareUpdateCheck {
    rows.value = streamed
    scope = effectScope()
    return scope.run(() => useFirmwareUpdateCheck(rows)) as FirmwareUpdateCheck
  }

  const hints = (check: FirmwareUpdateCheck) => Object.fromEntries(check.updateByDevice.value)

  beforeEach(() => {
    fetchMock.mockReset()
    consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    scope.stop()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('ten devices of one channel and platform cause one request; only older firmware gets a hint', async () => {
    fetchMock.mockResolvedValue(list('1.2.0', '1.1.0', 'latest'))
    const versions = ['1.2.0-rc.1', '1.2.0', '1.3.0', 'abc', '1.1.0', '', 'v1.0.0', '1.2.0', '1.2.0', '1.2.0']
    const check = start(versions.map((version, i) => device(`d${i}`, version)))
    await flushPromises()
    expect(fetchMock.mock.calls).toEqual([[STABLE]])
    expect(hints(check)).toEqual({ d0: '1.2.0', d4: '1.2.0', d6: '1.2.0' })
  })

  it('rows without a release list cause no request and get no hint', async () => {
    start([device('a', '1.0.0', { channel: 'beta' }), device('b', '1.0.0', { channel: '' }), device('c', '1.0.0', { platform: '' })])
    await flushPromises()
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('the list is read once the first device appears, and not again for later changes', async () => {
    fetchMock.mockResolvedValue(list('1.2.0'))
    const check = start()
    await flushPromises()
    rows.value = [device('a', '1.0.0')]
    await flushPromises()
    rows.value = [device('a', '1.1.0'), device('b', '1.2.0')]
    await flushPromises()
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(hints(check)).toEqual({ a: '1.2.0' })
  })

  it.each([
    ['status 404', () => answer(404, 'not found'), `${STABLE} answered 404`],
    ['a body that is not JSON', () => answer(200, '<html>'), 'JSON'],
    ['a JSON null body', () => answer(200, 'null'), 'null'],
    ['a network failure', () => Promise.reject('connection refused'), 'connection refused'],
  ])('a read failing with %s gives no hint and is asked again at the next change', async (_, failure, text) => {
    fetchMock.mockImplementationOnce(failure as () => Promise<HttpResponse>).mockResolvedValue(list('1.2.0'))
    const check = start([device('a', '1.0.0')])
    await flushPromises()
    expect(hints(check)).toEqual({})
    expect(consoleError).toHaveBeenCalledWith('Failed to read the release list:', expect.anything())
    expect(String(consoleError.mock.calls[0][1])).toContain(text)
    rows.value = [...rows.value]
    await flushPromises()
    expect(fetchMock).toHaveBeenCalledTimes(2)
    expect(hints(check)).toEqual({ a: '1.2.0' })
  })

  it('a recheck that fails keeps the earlier hint', async () => {
    fetchMock.mockResolvedValueOnce(list('1.2.0')).mockResolvedValueOnce(answer(503, ''))
    const check = start([device('a', '1.0.0')])
    await flushPromises()
    check.recheckUpdates()
    await flushPromises()
    expect(fetchMock).toHaveBeenCalledTimes(2)
    expect(hints(check)).toEqual({ a: '1.2.0' })
  })

  it('the lists are read again every hour until the scope ends', async () => {
    vi.useFakeTimers()
    fetchMock.mockResolvedValueOnce(list('1.2.0')).mockResolvedValue(list('1.3.0'))
    const check = start([device('a', '1.0.0')])
    await vi.advanceTimersByTimeAsync(3_599_999)
    expect([fetchMock.mock.calls.length, hints(check)]).toEqual([1, { a: '1.2.0' }])
    await vi.advanceTimersByTimeAsync(1)
    expect([fetchMock.mock.calls.length, hints(check)]).toEqual([2, { a: '1.3.0' }])
    scope.stop()
    await vi.advanceTimersByTimeAsync(3_600_000)
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })

  it('of two reads of one list, the one completing last wins', async () => {
    let answerFirst!: (response: HttpResponse) => void
    fetchMock.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve))).mockResolvedValueOnce(list('1.3.0'))
    const check = start([device('a', '1.0.0')])
    check.recheckUpdates()
    await flushPromises()
    answerFirst(list('1.2.0'))
    await flushPromises()
    expect(hints(check)).toEqual({ a: '1.2.0' })
  })
})
