// Numeric sort keys for the device table, the user's stored sort choice and the
// display order (bookmarks first).
import { parse } from 'semver'
import { ipv4ToNumber, isValidIPv4 } from '../../networkInterfaces'
import { chosenAddress } from './device'
import type { DeviceRow } from './device'

export const SORT_FIELDS = ['serverNameSortKey', 'ipSortKey', 'macSortKey', 'versionSortKey', 'modelSortKey'] as const

export type SortField = (typeof SORT_FIELDS)[number]
export type SortOrder = 1 | -1

export type SortKeys = Record<SortField, number>

export interface SortPreference {
  field: SortField | null
  order: SortOrder | null
}

export const DEFAULT_SORT: Readonly<SortPreference> = Object.freeze({ field: 'serverNameSortKey', order: 1 })

export function isSortField(value: unknown): value is SortField {
  return (SORT_FIELDS as readonly unknown[]).includes(value)
}

// The stored "finder.sort" value as a preference; anything unexpected is the default.
export function readSortPreference(raw: unknown): SortPreference {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return { ...DEFAULT_SORT }
  const field = Object.hasOwn(raw, 'field') ? (raw as { field: unknown }).field : undefined
  const order = Object.hasOwn(raw, 'order') ? (raw as { order: unknown }).order : undefined
  if (field === null) return { field: null, order: null }
  if (!isSortField(field) || (order !== 1 && order !== -1)) return { ...DEFAULT_SORT }
  return { field, order }
}

const collator = new Intl.Collator('en', { numeric: true })

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

// Position of each distinct value in the ascending list of them; values that
// compare equal keep the order in which they first appear.
function ranks(values: Iterable<string>, compare: (a: string, b: string) => number): Map<string, number> {
  const ordered = [...new Set(values)].sort(compare)
  return new Map(ordered.map((value, rank) => [value, rank]))
}

// Valid semantic versions first, in version order, then every other text.
function versionRanks(values: Iterable<string>): Map<string, number> {
  const valid: { text: string; version: NonNullable<ReturnType<typeof parse>> }[] = []
  const other: string[] = []
  for (const text of new Set(values)) {
    const version = parse(text)
    if (version) valid.push({ text, version })
    else other.push(text)
  }
  valid.sort((a, b) => a.version.compare(b.version))
  other.sort(byCodeUnits)
  return new Map([...valid.map(({ text }) => text), ...other].map((text, rank) => [text, rank]))
}

export function macNumber(mac: string): number {
  const hex = mac.replace(/[^0-9a-fA-F]/g, '')
  return hex.length === 12 ? parseInt(hex, 16) : 0
}

export function withSortKeys<T extends DeviceRow>(
  rows: readonly T[],
  addressIndexByDevice: ReadonlyMap<string, number>,
): (T & SortKeys)[] {
  const names = ranks(
    rows.map((row) => row.serverName),
    collator.compare,
  )
  const models = ranks(
    rows.map((row) => row.modelName),
    collator.compare,
  )
  const versions = versionRanks(rows.map((row) => row.version))
  const keyed = rows.map((row) => {
    const address = chosenAddress(row, addressIndexByDevice)
    return {
      ...row,
      serverNameSortKey: names.get(row.serverName) ?? 0,
      // Announced addresses are not checked on arrival; one that is not an address sorts as none.
      ipSortKey: address && isValidIPv4(address.ipV4) ? ipv4ToNumber(address.ipV4) : 0,
      macSortKey: address ? macNumber(address.mac) : 0,
      versionSortKey: versions.get(row.version) ?? 0,
      modelSortKey: models.get(row.modelName) ?? 0,
    }
  })
  return keyed.sort((a, b) => a.serverNameSortKey - b.serverNameSortKey)
}

export function sortRows<T extends DeviceRow & SortKeys>(
  rows: readonly T[],
  { field, order }: { field?: SortField | null; order?: number | null },
  isBookmarked: (deviceId: string) => boolean,
): T[] {
  const ordered = [...rows]
  if (field && isSortField(field)) {
    const sign = order === -1 ? -1 : 1
    ordered.sort((a, b) => (a[field] - b[field]) * sign)
  }
  const bookmarked: T[] = []
  const others: T[] = []
  for (const row of ordered) (isBookmarked(row.deviceId) ? bookmarked : others).push(row)
  return [...bookmarked, ...others]
}
