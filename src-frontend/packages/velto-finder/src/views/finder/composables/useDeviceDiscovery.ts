// The device list's live data: the native watch stream kept alive through ends and
// silences, the user's refresh, a running sweep's progress and the scan range.
import { computed, onMounted, onUnmounted, ref, shallowRef, triggerRef } from 'vue'
import type { Ref } from 'vue'
import { Channel, invoke, listen, onFocusChanged, openUrl, refreshDevices, watchDevices } from '../../../bridge'
import type { UnlistenFn } from '../../../bridge'
import { listInterfaces, pickDefaultInterface } from '../../../networkInterfaces'
import { chosenAddress, deviceUrl, toDeviceRow } from '../device'
import type { DeviceRow, DiscoveredService } from '../device'

export const MIN_REFRESH_SPIN = 600
export const SETTLE_DURATION = 3000
export const PROGRESS_TRANSITION = 1000
export const PROGRESS_HIDE_DELAY = PROGRESS_TRANSITION + 300
export const WATCH_RETRY_BASE = 1000
export const WATCH_RETRY_MAX = 30000
export const WATCHDOG_INTERVAL = 5000
export const WATCH_SILENCE_LIMIT = 15000
// A sweep asks every address within about a second, so a longer pause means its
// "scan-finished" will never come (a newer refresh superseded it).
export const PROGRESS_STALL_LIMIT = 5000

export type ScanRange = [from: string, to: string]

export interface ScanProgress {
  done: number
  total: number
}

export interface DeviceDiscovery {
  isLoading: Readonly<Ref<boolean>>
  isSettling: Readonly<Ref<boolean>>
  isDisconnected: Readonly<Ref<boolean>>
  scanRange: Readonly<Ref<ScanRange | null>>
  scanProgress: Readonly<Ref<ScanProgress | null>>
  deviceRows: Readonly<Ref<readonly DeviceRow[]>>
  selectedDevice: Ref<DeviceRow | null>
  addressIndexByDevice: Ref<Map<string, number>>
  handleRefresh: () => Promise<void>
  handleConnectDevice: (row: DeviceRow | null) => Promise<void>
}

export async function readScanRange(): Promise<ScanRange | null> {
  try {
    const range = await invoke<unknown>('get_scan_range')
    return isScanRange(range) ? [range[0], range[1]] : null
  } catch {
    return null
  }
}

function isScanRange(value: unknown): value is ScanRange {
  return Array.isArray(value) && value.length === 2 && value.every((part) => typeof part === 'string')
}

function asProgress(payload: unknown): ScanProgress | null {
  if (payload === null || typeof payload !== 'object') return null
  const { done, total } = payload as Record<string, unknown>
  return typeof done === 'number' && typeof total === 'number' ? { done, total } : null
}

interface WatchAttempt {
  channel: Channel<unknown>
}

type Timer = ReturnType<typeof setTimeout>

export function useDeviceDiscovery(): DeviceDiscovery {
  // Records are replaced whole, never changed inside, so the list alone is reactive.
  const services = shallowRef<DiscoveredService[]>([])
  // Where each record stands in `services`: a first stream of a thousand upserts
  // must not search the list once for each of them.
  let placeOf = new Map<string, number>()
  const selectedDevice = shallowRef<DeviceRow | null>(null)
  const addressIndexByDevice = ref(new Map<string, number>())
  const isLoading = ref(false)
  const isSettling = ref(true)
  const isDisconnected = ref(false)
  const setRange = shallowRef<ScanRange | null>(null)
  const defaultRange = shallowRef<ScanRange | null>(null)
  const scanProgress = shallowRef<ScanProgress | null>(null)
  const scanRange = computed(() => setRange.value ?? defaultRange.value)

  // A row per record object: an upsert rebuilds one row, not the whole list.
  const rowOf = new WeakMap<DiscoveredService, DeviceRow>()
  const deviceRows = computed(() =>
    services.value.map((service) => {
      let row = rowOf.get(service)
      if (!row) {
        row = toDeviceRow(service)
        rowOf.set(service, row)
      }
      return row
    }),
  )

  let knownGeneration = 0
  let refreshInFlight = false
  let refreshQueued = false
  let unmounted = false
  let lastMessageAt = Date.now()
  let retryCount = 0
  let attempt: WatchAttempt | null = null
  let watchdog: ReturnType<typeof setInterval> | undefined
  let restartTimer: Timer | undefined
  let settleTimer: Timer | undefined
  let hideTimer: Timer | undefined
  let stallTimer: Timer | undefined
  let spinTimer: Timer | undefined
  const unlisteners: UnlistenFn[] = []

  function clearList() {
    selectedDevice.value = null
    addressIndexByDevice.value = new Map()
    setServices([])
  }

  function setServices(list: DiscoveredService[]) {
    placeOf = new Map(list.map((service, index) => [service.id, index]))
    services.value = list
  }

  // Releasing the channel ends the native watch behind it at its next send.
  function abandonAttempt() {
    attempt?.channel.close()
    attempt = null
  }

  async function startWatching(): Promise<void> {
    if (unmounted) return
    abandonAttempt()
    const current: WatchAttempt = { channel: new Channel<unknown>() }
    current.channel.onmessage = (message) => applyMessage(current, message)
    attempt = current
    lastMessageAt = Date.now()
    try {
      await watchDevices(current.channel)
    } catch (error) {
      console.error('watch_devices ended unexpectedly:', error)
    }
    if (attempt !== current || unmounted) return
    abandonAttempt()
    const delay = Math.min(WATCH_RETRY_BASE * 2 ** retryCount, WATCH_RETRY_MAX)
    retryCount += 1
    restartTimer = setTimeout(() => {
      restartTimer = undefined
      void startWatching()
    }, delay)
  }

  function applyMessage(from: WatchAttempt, message: unknown) {
    if (from !== attempt || unmounted) return
    lastMessageAt = Date.now()
    isDisconnected.value = false
    retryCount = 0
    if (refreshInFlight || message === null || typeof message !== 'object') return
    const event = message as Record<string, unknown>
    if (typeof event.generation !== 'number' || event.generation < knownGeneration) return
    if (event.type === 'upsert') upsert(event.service)
    else if (event.type === 'removed' && typeof event.id === 'string') remove(event.id)
  }

  function upsert(service: unknown) {
    if (service === null || typeof service !== 'object' || typeof (service as DiscoveredService).id !== 'string') return
    const record = service as DiscoveredService
    const list = services.value
    const index = placeOf.get(record.id)
    if (index !== undefined) list[index] = record
    else placeOf.set(record.id, list.push(record) - 1)
    triggerRef(services)
  }

  function remove(id: string) {
    if (placeOf.has(id)) setServices(services.value.filter((known) => known.id !== id))
    if (addressIndexByDevice.value.has(id)) addressIndexByDevice.value.delete(id)
    if (selectedDevice.value?.id === id) selectedDevice.value = null
  }

  function checkSilence() {
    if (Date.now() - lastMessageAt <= WATCH_SILENCE_LIMIT) return
    isDisconnected.value = true
    clearTimeout(restartTimer)
    restartTimer = undefined
    retryCount = 0
    void startWatching()
  }

  function startSettling() {
    isSettling.value = true
    clearTimeout(settleTimer)
    settleTimer = setTimeout(() => {
      isSettling.value = false
    }, SETTLE_DURATION)
  }

  async function refreshDefaultRange() {
    const chosen = pickDefaultInterface(await listInterfaces())
    defaultRange.value = chosen ? [chosen.range_start, chosen.range_end] : null
  }

  async function handleRefresh(): Promise<void> {
    if (unmounted || isLoading.value || scanProgress.value !== null) return
    refreshQueued = false
    const kept = services.value
    isLoading.value = true
    refreshInFlight = true
    startSettling()
    void refreshDefaultRange()
    clearList()
    const spin = new Promise<void>((resolve) => {
      spinTimer = setTimeout(resolve, MIN_REFRESH_SPIN)
    })
    try {
      const generation = await refreshDevices()
      if (typeof generation === 'number') knownGeneration = generation
    } catch (error) {
      console.error('Failed to refresh devices:', error)
      setServices(kept)
    } finally {
      refreshInFlight = false
    }
    await spin
    isLoading.value = false
    if (refreshQueued) return handleRefresh()
  }

  function requestRefresh() {
    if (isLoading.value || scanProgress.value !== null) {
      refreshQueued = true
      return
    }
    void handleRefresh()
  }

  function hideProgress() {
    clearTimeout(hideTimer)
    clearTimeout(stallTimer)
    hideTimer = stallTimer = undefined
    scanProgress.value = null
    if (refreshQueued) void handleRefresh()
  }

  function watchForStall() {
    clearTimeout(stallTimer)
    stallTimer = setTimeout(hideProgress, PROGRESS_STALL_LIMIT)
  }

  function onScanStarted() {
    clearList()
    clearTimeout(hideTimer)
    hideTimer = undefined
    scanProgress.value = { done: 0, total: 0 }
    watchForStall()
    startSettling()
  }

  function onScanProgress(payload: unknown) {
    const progress = asProgress(payload)
    if (!progress) return
    scanProgress.value = progress
    watchForStall()
  }

  function onScanFinished() {
    const progress = scanProgress.value
    if (progress !== null) scanProgress.value = { done: progress.total, total: progress.total }
    clearTimeout(stallTimer)
    clearTimeout(hideTimer)
    stallTimer = undefined
    hideTimer = setTimeout(hideProgress, PROGRESS_HIDE_DELAY)
  }

  async function onScanRangeChanged() {
    setRange.value = await readScanRange()
    requestRefresh()
  }

  async function handleConnectDevice(row: DeviceRow | null): Promise<void> {
    if (!row) return
    const address = chosenAddress(row, addressIndexByDevice.value)
    if (!address) return
    const url = deviceUrl(address.ipV4, row.port)
    if (!url) return
    await openUrl(url)
  }

  onMounted(() => {
    startSettling()
    watchdog = setInterval(checkSilence, WATCHDOG_INTERVAL)
    void startWatching()
  })

  onMounted(async () => {
    setRange.value = await readScanRange()
    await refreshDefaultRange()
    const subscriptions: (() => Promise<UnlistenFn>)[] = [
      () => listen('scan-range-changed', () => void onScanRangeChanged()),
      () => listen('scan-started', onScanStarted),
      () => listen('scan-progress', (event) => onScanProgress(event.payload)),
      () => listen('scan-finished', onScanFinished),
      () =>
        onFocusChanged((focused) => {
          if (focused) void refreshDefaultRange()
        }),
    ]
    for (const subscribe of subscriptions) {
      if (unmounted) return
      let unlisten: UnlistenFn
      try {
        unlisten = await subscribe()
      } catch (error) {
        console.error('Failed to listen to a device-list event:', error)
        continue
      }
      // The view may have gone while this subscription was being set up.
      if (unmounted) unlisten()
      else unlisteners.push(unlisten)
    }
  })

  onUnmounted(() => {
    unmounted = true
    for (const timer of [restartTimer, settleTimer, hideTimer, stallTimer, spinTimer]) clearTimeout(timer)
    clearInterval(watchdog)
    for (const unlisten of unlisteners.splice(0)) unlisten()
    abandonAttempt()
  })

  return {
    isLoading,
    isSettling,
    isDisconnected,
    scanRange,
    scanProgress,
    deviceRows,
    selectedDevice,
    addressIndexByDevice,
    handleRefresh,
    handleConnectDevice,
  }
}
