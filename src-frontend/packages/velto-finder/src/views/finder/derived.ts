// The device list view's values derived from the discovery state, as pure rules.
import type { DeviceRow } from './device'
import type { ScanProgress, ScanRange } from './composables/useDeviceDiscovery'

export const isOffline = (row: Pick<DeviceRow, 'status'>) => row.status === 'offline'

export const connectDisabled = (selected: DeviceRow | null) => selected === null || isOffline(selected)

export function canRefresh(state: { isLoading: boolean; isDisconnected: boolean; scanProgress: ScanProgress | null }) {
  return !state.isLoading && !state.isDisconnected && state.scanProgress === null
}

export function isBusy(state: { isLoading: boolean; isSettling: boolean; scanProgress: ScanProgress | null }) {
  return state.isLoading || state.isSettling || state.scanProgress !== null
}

// The empty channel is not "stable" either: one such row puts the icons on every row.
export const showChannelIcons = (rows: readonly Pick<DeviceRow, 'channel'>[]) => rows.some((row) => row.channel !== 'stable')

export const deviceCount = (matched: readonly Pick<DeviceRow, 'status'>[]) => matched.filter((row) => !isOffline(row)).length

// Whole per cent, halves upwards, worked out in integers: 29 of 200 is 14.5 exactly,
// which floating point would make 14.499… and round down.
export function progressPercent(progress: ScanProgress | null): number {
  if (progress === null || !(progress.total > 0)) return 0
  const { done, total } = progress
  if (Number.isInteger(done) && Number.isInteger(total)) return Math.floor((done * 200 + total) / (total * 2))
  return Math.round((done / total) * 100)
}

export const rangeLabel = (range: ScanRange | null, withoutRange: string) => (range ? `${range[0]} – ${range[1]}` : withoutRange)
