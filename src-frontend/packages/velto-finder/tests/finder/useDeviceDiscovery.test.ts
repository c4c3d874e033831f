import { mount } from '@vue/test-utils'
import type { VueWrapper } from '@vue/test-utils'
import { defineComponent, h, watch } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useDeviceDiscovery } from '../../src/views/finder/composables/useDeviceDiscovery'
import type { DeviceDiscovery } from '../../src/views/finder/composables/useDeviceDiscovery'
import { settle } from '../fakeNative'
import { DeviceNative } from './deviceNative'

let native: DeviceNative
let wrapper: VueWrapper | null = null
let consoleError: ReturnType<typeof vi.spyOn>

async function mountDiscovery(): Promise<DeviceDiscovery> {
  let state!: DeviceDiscovery
  wrapper = mount(
    defineComponent({
      setup() {
        state = useDeviceDiscovery()
        return () => h('div')
      },
    }),
  )
  await settle()
  return state
}

const service = (n: number, txt: Record<string, string> = {}) => ({
  id: `kiv-${n}._kiv._tcp.local.`,
  name: `kiv-${n}`,
  port: 49502,
  txt_records: { device_id: `D-${n}`, ...txt },
})
const upsert = (generation: number, record: ReturnType<typeof service>) => ({ type: 'upsert', generation, service: record })
const removed = (generation: number, n: number) => ({ type: 'removed', generation, id: service(n).id })
const heartbeat = (generation: number) => ({ type: 'heartbeat', generation })
const names = (state: DeviceDiscovery) => state.deviceRows.value.map((row) => row.serverName)

async function refreshTo(state: DeviceDiscovery, generation: number) {
  native.answer('refresh_devices', () => generation)
  const done = state.handleRefresh()
  await vi.advanceTimersByTimeAsync(600)
  await done
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
  native = new DeviceNative()
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  native.dispose()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('watch messages', () => {
  it('start from a settling, connected, empty list', async () => {
    const state = await mountDiscovery()
    expect([state.isSettling.value, state.isDisconnected.value, state.isLoading.value, state.deviceRows.value]).toEqual([true, false, false, []])
    expect(native.watches).toHaveLength(1)
  })

  it.each([
    ['an upsert of an older generation is dropped', upsert(4, service(9)), ['kiv-1']],
    ['an upsert of the known generation is applied', upsert(5, service(9)), ['kiv-1', 'kiv-9']],
    ['an upsert of a newer generation is applied', upsert(6, service(9)), ['kiv-1', 'kiv-9']],
    ['an upsert of a known id keeps its place', upsert(5, service(1, { platform_ver: '2.0.0' })), ['kiv-1']],
    ['a removal of an unknown id changes nothing', removed(5, 9), ['kiv-1']],
    ['a removal of an older generation is dropped', removed(4, 1), ['kiv-1']],
    ['a removal of the known generation is applied', removed(5, 1), []],
    ['a message without a generation is dropped', { type: 'upsert', service: service(9) }, ['kiv-1']],
    ['an unknown kind changes nothing', { type: 'reset', generation: 5 }, ['kiv-1']],
  ])('with known generation 5, %s', async (_, message, expected) => {
    const state = await mountDiscovery()
    await refreshTo(state, 5)
    native.send(upsert(5, service(1)))
    native.send(message)
    expect(names(state)).toEqual(expected)
  })

  it('an upsert of a known id replaces the record in place; a new id goes to the end', async () => {
    const state = await mountDiscovery()
    for (const n of [1, 2, 3]) native.send(upsert(0, service(n)))
    native.send(upsert(0, service(2, { platform_ver: '1.1.0' })))
    native.send(upsert(0, service(4)))
    expect(state.deviceRows.value.map((row) => [row.serverName, row.version])).toEqual([
      ['kiv-1', ''],
      ['kiv-2', '1.1.0'],
      ['kiv-3', ''],
      ['kiv-4', ''],
    ])
  })

  it('a removal forgets the address choice and the selection of that row', async () => {
    const state = await mountDiscovery()
    native.send(upsert(0, service(1)))
    native.send(upsert(0, service(2)))
    const [first, second] = state.deviceRows.value
    state.selectedDevice.value = first
    state.addressIndexByDevice.value.set(first.id, 1)
    state.addressIndexByDevice.value.set(second.id, 1)
    native.send(removed(0, 1))
    expect(state.selectedDevice.value).toBeNull()
    expect([...state.addressIndexByDevice.value]).toEqual([[second.id, 1]])
  })

  const droppedMessages = [
    ['a heartbeat of an older generation', heartbeat(4)],
    ['an upsert of an older generation', upsert(4, service(9))],
  ] as const

  it.each(droppedMessages)('%s still clears the disconnected mark', async (_, message) => {
    const state = await mountDiscovery()
    await refreshTo(state, 5)
    await vi.advanceTimersByTimeAsync(20000)
    expect(state.isDisconnected.value).toBe(true)
    native.send(message)
    expect(state.isDisconnected.value).toBe(false)
  })

  it.each(droppedMessages)('%s starts the back-off over at 1 s', async (_, message) => {
    const state = await mountDiscovery()
    await refreshTo(state, 5)
    native.watches[0].resolve(null)
    await vi.advanceTimersByTimeAsync(1000)
    native.watches[1].resolve(null)
    await vi.advanceTimersByTimeAsync(2000)
    native.send(message)
    const endedAt = Date.now()
    native.watches[2].resolve(null)
    await vi.advanceTimersByTimeAsync(1000)
    expect(native.watches.map((call) => call.at - endedAt).at(-1)).toBe(1000)
  })

  it('while a refresh is outstanding, messages of every generation are dropped but keep the list connected', async () => {
    const state = await mountDiscovery()
    native.hold('refresh_devices')
    void state.handleRefresh()
    await vi.advanceTimersByTimeAsync(20000)
    expect(state.isDisconnected.value).toBe(true)
    for (const generation of [0, 1, 7]) native.send(upsert(generation, service(generation)))
    expect(state.isDisconnected.value).toBe(false)
    native.release('refresh_devices', 1)
    await settle()
    expect(names(state)).toEqual([])
    native.send(upsert(1, service(1)))
    expect(names(state)).toEqual(['kiv-1'])
  })
})

describe('watch attempts', () => {
  it('a watch that fails at once is called again after 1, 2, 4, 8 and 16 s, then the watchdog takes over', async () => {
    native.watchMode = 'fail'
    const state = await mountDiscovery()
    await vi.advanceTimersByTimeAsync(49999)
    expect(state.isDisconnected.value).toBe(false)
    await vi.advanceTimersByTimeAsync(10001)
    expect(native.calls('watch_devices').map((call) => call.at / 1000)).toEqual([0, 1, 3, 7, 15, 31, 50, 51, 53, 57])
    expect(state.isDisconnected.value).toBe(true)
    expect(consoleError).toHaveBeenCalledWith('watch_devices ended unexpectedly:', 'Failed to start browse: no daemon')
  })

  it('an ordinary end writes nothing to the console and keeps the rows', async () => {
    const state = await mountDiscovery()
    native.send(upsert(0, service(1)))
    native.watches[0].resolve(null)
    await vi.advanceTimersByTimeAsync(1000)
    expect(native.watches).toHaveLength(2)
    expect(names(state)).toEqual(['kiv-1'])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['exactly 15 s', 15000, false],
    ['15 s and 1 ms', 15001, true],
  ])('silence of %s at a watchdog tick', async (_, silence, disconnected) => {
    const state = await mountDiscovery()
    const tick = 20000
    await vi.advanceTimersByTimeAsync(tick - silence)
    native.send(heartbeat(0))
    await vi.advanceTimersByTimeAsync(silence)
    expect(state.isDisconnected.value).toBe(disconnected)
    expect(native.watches).toHaveLength(disconnected ? 2 : 1)
  })

  it('the watchdog abandons a silent attempt: its channel is released and its messages and end are ignored', async () => {
    const state = await mountDiscovery()
    native.send(upsert(0, service(1)))
    await vi.advanceTimersByTimeAsync(20000)
    expect(native.watches).toHaveLength(2)
    expect(native.calls('__channel_release').map((call) => call.args?.id)).toEqual([native.watches[0].channel])
    expect(native.send(upsert(0, service(2)), 0)).toBe(false)
    native.watches[0].resolve(null)
    await vi.advanceTimersByTimeAsync(4000)
    expect(native.watches).toHaveLength(2)
    expect(names(state)).toEqual(['kiv-1'])
    native.send(upsert(0, service(3)))
    expect(names(state)).toEqual(['kiv-1', 'kiv-3'])
  })

  it('after unmount, no timer runs, every listening ends and the running watch is released', async () => {
    await mountDiscovery()
    expect(native.listening.size).toBe(5)
    wrapper?.unmount()
    wrapper = null
    expect(vi.getTimerCount()).toBe(0)
    await settle()
    expect(native.listening.size).toBe(0)
    expect(native.calls('__channel_release')).toHaveLength(1)
    native.watches[0].resolve(null)
    await vi.advanceTimersByTimeAsync(60000)
    expect(native.watches).toHaveLength(1)
  })

  it('a listening that completes after unmount is ended at once', async () => {
    native.hold('plugin:event|listen')
    await mountDiscovery()
    wrapper?.unmount()
    wrapper = null
    native.release('plugin:event|listen', 77)
    await settle()
    expect(native.calls('plugin:event|unlisten').map((call) => call.args?.eventId)).toEqual([77])
    expect(native.calls('plugin:event|listen')).toHaveLength(1)
  })
})

describe('refresh', () => {
  it.each([
    [100, 600],
    [2000, 2000],
  ])('answered after %i ms, the spinner lasts %i ms', async (answerAfter, spin) => {
    const state = await mountDiscovery()
    let spinEnded = -1
    watch(state.isLoading, (loading) => loading || (spinEnded = Date.now()), { flush: 'sync' })
    native.hold('refresh_devices')
    const done = state.handleRefresh()
    expect(state.isLoading.value).toBe(true)
    await vi.advanceTimersByTimeAsync(answerAfter)
    native.release('refresh_devices', 3)
    await vi.advanceTimersByTimeAsync(3000)
    await done
    expect(spinEnded).toBe(spin)
  })

  it('empties the list, the selection and the address choices, then takes the new generation', async () => {
    const state = await mountDiscovery()
    native.send(upsert(0, service(1)))
    state.selectedDevice.value = state.deviceRows.value[0]
    state.addressIndexByDevice.value.set(service(1).id, 1)
    await refreshTo(state, 2)
    expect([state.deviceRows.value, state.selectedDevice.value, state.addressIndexByDevice.value.size]).toEqual([[], null, 0])
    native.send(upsert(1, service(1)))
    native.send(upsert(2, service(2)))
    expect(names(state)).toEqual(['kiv-2'])
    expect(native.calls('list_interfaces')).toHaveLength(2)
  })

  it('a failed refresh brings the rows back and keeps the generation', async () => {
    const state = await mountDiscovery()
    native.send(upsert(0, service(1)))
    native.send(upsert(0, service(2)))
    state.selectedDevice.value = state.deviceRows.value[0]
    native.hold('refresh_devices')
    const done = state.handleRefresh()
    expect(names(state)).toEqual([])
    native.release('refresh_devices', 'Failed to reset discovery: busy', true)
    await vi.advanceTimersByTimeAsync(600)
    await done
    expect(names(state)).toEqual(['kiv-1', 'kiv-2'])
    expect(state.selectedDevice.value).toBeNull()
    expect(consoleError).toHaveBeenCalledWith('Failed to refresh devices:', 'Failed to reset discovery: busy')
    native.send(upsert(0, service(3)))
    expect(names(state)).toEqual(['kiv-1', 'kiv-2', 'kiv-3'])
  })

  it('does nothing while a refresh runs or while the progress bar shows', async () => {
    const state = await mountDiscovery()
    native.hold('refresh_devices')
    void state.handleRefresh()
    void state.handleRefresh()
    native.release('refresh_devices', 1)
    await vi.advanceTimersByTimeAsync(600)
    native.emit('scan-started')
    await state.handleRefresh()
    expect(native.calls('refresh_devices')).toHaveLength(1)
  })

  it('range changes during a refresh give exactly one refresh after it', async () => {
    const state = await mountDiscovery()
    native.hold('refresh_devices')
    void state.handleRefresh()
    for (let i = 0; i < 3; i++) native.emit('scan-range-changed')
    await settle()
    native.release('refresh_devices', 1)
    await vi.advanceTimersByTimeAsync(600)
    expect(native.calls('refresh_devices')).toHaveLength(2)
    native.release('refresh_devices', 2)
    await vi.advanceTimersByTimeAsync(5000)
    expect(native.calls('refresh_devices')).toHaveLength(2)
    expect(native.calls('get_scan_range')).toHaveLength(4)
  })

  it('range changes during a sweep give one refresh when the bar hides', async () => {
    await mountDiscovery()
    native.answer('refresh_devices', () => 1)
    native.emit('scan-started')
    native.emit('scan-range-changed')
    native.emit('scan-range-changed')
    await settle()
    native.emit('scan-finished', 3)
    await vi.advanceTimersByTimeAsync(1299)
    expect(native.calls('refresh_devices')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(native.calls('refresh_devices')).toHaveLength(1)
  })

  it('a queued refresh that meets a sweep stays queued until the bar hides', async () => {
    const state = await mountDiscovery()
    native.hold('refresh_devices')
    void state.handleRefresh()
    native.emit('scan-range-changed')
    await settle()
    native.emit('scan-started')
    native.release('refresh_devices', 1)
    await vi.advanceTimersByTimeAsync(600)
    expect(native.calls('refresh_devices')).toHaveLength(1)
    native.emit('scan-finished', 0)
    await vi.advanceTimersByTimeAsync(1300)
    expect(native.calls('refresh_devices')).toHaveLength(2)
  })
})

describe('sweep progress and settling', () => {
  it('a sweep empties the list and shows the bar from {0, 0}', async () => {
    const state = await mountDiscovery()
    await vi.advanceTimersByTimeAsync(3000)
    native.send(upsert(0, service(1)))
    state.selectedDevice.value = state.deviceRows.value[0]
    native.emit('scan-started')
    expect([state.scanProgress.value, state.deviceRows.value, state.selectedDevice.value, state.isSettling.value]).toEqual([
      { done: 0, total: 0 },
      [],
      null,
      true,
    ])
    native.emit('scan-progress', { done: 3, total: 10 })
    expect(state.scanProgress.value).toEqual({ done: 3, total: 10 })
  })

  it.each([
    ['a finish fills the bar for 1300 ms', [0], 1300],
    ['a second finish within 1300 ms starts them again', [0, 1000], 2300],
  ])('%s', async (_, finishedAt, hiddenAt) => {
    const state = await mountDiscovery()
    native.emit('scan-started')
    native.emit('scan-progress', { done: 4, total: 10 })
    let now = 0
    for (const at of finishedAt) {
      await vi.advanceTimersByTimeAsync(at - now)
      now = at
      native.emit('scan-finished', 2)
      expect(state.scanProgress.value).toEqual({ done: 10, total: 10 })
    }
    await vi.advanceTimersByTimeAsync(hiddenAt - now - 1)
    expect(state.scanProgress.value).toEqual({ done: 10, total: 10 })
    await vi.advanceTimersByTimeAsync(1)
    expect(state.scanProgress.value).toBeNull()
  })

  it('a finish of an empty sweep leaves an empty bar, then none', async () => {
    const state = await mountDiscovery()
    native.emit('scan-started')
    native.emit('scan-finished', 0)
    expect(state.scanProgress.value).toEqual({ done: 0, total: 0 })
    await vi.advanceTimersByTimeAsync(1300)
    expect(state.scanProgress.value).toBeNull()
  })

  it.each([
    ['after a start without progress', [], 5000],
    ['after the last progress', [1000, 4000], 9000],
  ])('the bar hides 5 s %s when no finish comes', async (_, progressAt, hiddenAt) => {
    const state = await mountDiscovery()
    native.emit('scan-started')
    let now = 0
    for (const at of progressAt) {
      await vi.advanceTimersByTimeAsync(at - now)
      now = at
      native.emit('scan-progress', { done: 1, total: 10 })
    }
    await vi.advanceTimersByTimeAsync(hiddenAt - now - 1)
    expect(state.scanProgress.value).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(state.scanProgress.value).toBeNull()
  })

  it.each([
    ['mount', [], 3000],
    ['a refresh', [['refresh', 2000]], 5000],
    ['a sweep start', [['scan', 2500]], 5500],
  ])('settling lasts 3 s after the last start of settling (%s)', async (_, starts, endsAt) => {
    const state = await mountDiscovery()
    native.answer('refresh_devices', () => 1)
    let now = 0
    for (const [kind, at] of starts as [string, number][]) {
      await vi.advanceTimersByTimeAsync(at - now)
      now = at
      if (kind === 'refresh') void state.handleRefresh()
      else native.emit('scan-started')
    }
    await vi.advanceTimersByTimeAsync(endsAt - now - 1)
    expect(state.isSettling.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(state.isSettling.value).toBe(false)
  })
})

describe('scan range', () => {
  const interfaces = [
    { name: 'bridge0', address: '198.51.100.1', netmask: '255.255.255.0', range_start: '198.51.100.1', range_end: '198.51.100.254' },
    { name: 'eth0', address: '192.0.2.10', netmask: '255.255.255.0', range_start: '192.0.2.1', range_end: '192.0.2.254' },
  ]

  it.each([
    ['the set range wins over the interface', () => ['203.0.113.5', '203.0.113.9'], interfaces, ['203.0.113.5', '203.0.113.9']],
    ['without a set range, the default interface', () => null, interfaces, ['192.0.2.1', '192.0.2.254']],
    ['a failed range read counts as none', () => { throw 'poisoned lock: another task failed inside' }, interfaces, ['192.0.2.1', '192.0.2.254']],
    ['no interface, no range', () => null, [], null],
  ])('%s', async (_, range, list, expected) => {
    native.answer('get_scan_range', range).answer('list_interfaces', () => list)
    const state = await mountDiscovery()
    expect(state.scanRange.value).toEqual(expected)
  })

  it('a range change reads the range again and refreshes', async () => {
    const state = await mountDiscovery()
    native.answer('get_scan_range', () => ['203.0.113.1', '203.0.113.20']).answer('refresh_devices', () => 1)
    native.emit('scan-range-changed')
    await settle()
    expect(state.scanRange.value).toEqual(['203.0.113.1', '203.0.113.20'])
    expect(native.calls('refresh_devices')).toHaveLength(1)
  })

  it('gaining the focus reads the interfaces again; losing it does not', async () => {
    const state = await mountDiscovery()
    native.answer('list_interfaces', () => interfaces)
    native.emit('shell://focus-changed', false)
    await settle()
    expect(state.scanRange.value).toBeNull()
    native.emit('shell://focus-changed', true)
    await settle()
    expect(state.scanRange.value).toEqual(['192.0.2.1', '192.0.2.254'])
    expect(native.calls('list_interfaces')).toHaveLength(2)
  })
})

describe('connect', () => {
  const twoAddresses = { if0_ipv4: '192.0.2.10', if0_mac: 'a', if1_ipv4: '010.001.002.003', if1_mac: 'b' }

  it.each([
    ['the first address by default', twoAddresses, 49502, undefined, 'http://192.0.2.10:49502'],
    ['the chosen second address', twoAddresses, 80, 1, 'http://10.1.2.3:80'],
    ['nothing without an address', {}, 80, undefined, null],
    ['nothing for a chosen address that is not there', twoAddresses, 80, 2, null],
    ['nothing for port 0', twoAddresses, 0, undefined, null],
    ['nothing for an address part above 255', { if0_ipv4: '192.0.2.256', if0_mac: 'a' }, 80, undefined, null],
    ['nothing for a loopback address', { if0_ipv4: '127.0.0.1', if0_mac: 'a' }, 80, undefined, null],
    ['the device address behind a loopback one', { if0_ipv4: '127.0.0.1', if0_mac: 'a', if1_ipv4: '192.0.2.11', if1_mac: 'b' }, 80, undefined, 'http://192.0.2.11:80'],
  ])('opens %s', async (_, txt, port, choice, url) => {
    const state = await mountDiscovery()
    native.send(upsert(0, { ...service(1, txt), port }))
    const row = state.deviceRows.value[0]
    if (choice !== undefined) state.addressIndexByDevice.value.set(row.id, choice)
    await state.handleConnectDevice(row)
    expect(native.calls('plugin:opener|open_url').map((call) => call.args)).toEqual(url ? [{ url }] : [])
  })

  it('forgets the choice once the row is removed, and ignores no row', async () => {
    const state = await mountDiscovery()
    native.send(upsert(0, service(1, twoAddresses)))
    const row = state.deviceRows.value[0]
    state.addressIndexByDevice.value.set(row.id, 1)
    native.send(removed(0, 1))
    native.send(upsert(0, service(1, twoAddresses)))
    await state.handleConnectDevice(state.deviceRows.value[0])
    await state.handleConnectDevice(null)
    expect(native.calls('plugin:opener|open_url').map((call) => call.args)).toEqual([{ url: 'http://192.0.2.10:49502' }])
  })
})
