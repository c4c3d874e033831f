// Numeric sort keys for the device table, the user's stored sort choice and the
// display order (bookmarks first).
import { parse } from 'semver'
import { markRaw } from 'vue'
import { ipv4ToNumber, isValidIPv4 } from '../../networkInterfaces'
import { chosenAddress } from './device'
import type { DeviceAddress, DeviceRow } from './device'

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

type Version = NonNullable<ReturnType<typeof parse>>

// Keys are worked out again after every message of the stream; what depends only
// on values seen the last time is remembered rather than sorted or parsed again.
// Ranks are the position of each distinct value in the ascending list of them;
// values that compare equal keep the order in which they first appear.
class Ranking {
  private values: readonly string[] = []
  private distinct: readonly string[] = []
  private ranks = new Map<string, number>()

  constructor(private readonly order: (distinct: readonly string[]) => string[]) {}

  of(values: readonly string[]): ReadonlyMap<string, number> {
    if (sameList(values, this.values)) return this.ranks
    this.values = values
    const distinct = [...new Set(values)]
    if (sameList(distinct, this.distinct)) return this.ranks
    this.distinct = distinct
    this.ranks = new Map(this.order(distinct).map((value, rank) => [value, rank]))
    return this.ranks
  }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

const collated = (distinct: readonly string[]) => [...distinct].sort(collator.compare)

// The order of semver's compare, with the release numbers compared in place
// rather than through its general path.
const byVersion = (a: Version, b: Version) => a.major - b.major || a.minor - b.minor || a.patch - b.patch || a.comparePre(b)

// Valid semantic versions first, in version order, then every other text.
function versionOrder(): (distinct: readonly string[]) => string[] {
  let parsed = new Map<string, Version | null>()
  return (distinct) => {
    const known = parsed
    parsed = new Map(distinct.map((text) => [text, known.has(text) ? (known.get(text) ?? null) : parse(text)]))
    const valid: { text: string; version: Version }[] = []
    const other: string[] = []
    for (const [text, version] of parsed) {
      if (version) valid.push({ text, version })
      else other.push(text)
    }
    valid.sort((a, b) => byVersion(a.version, b.version))
    return [...valid.map(({ text }) => text), ...other.sort(byCodeUnits)]
  }
}

const nameRanking = new Ranking(collated)
const modelRanking = new Ranking(collated)
const versionRanking = new Ranking(versionOrder())

export function macNumber(mac: string): number {
  const hex = mac.replace(/[^0-9a-fA-F]/g, '')
  return hex.length === 12 ? parseInt(hex, 16) : 0
}

// Announced addresses are kept as they came: a text that is no address sorts as none.
const addressKeys = new WeakMap<DeviceAddress, { ip: number; mac: number }>()

function addressKeysOf(address: DeviceAddress) {
  let keys = addressKeys.get(address)
  if (!keys) {
    keys = { ip: isValidIPv4(address.ipV4) ? ipv4ToNumber(address.ipV4) : 0, mac: macNumber(address.mac) }
    addressKeys.set(address, keys)
  }
  return keys
}

export type SortedRow = DeviceRow & SortKeys

const keyedRows = new WeakMap<DeviceRow, SortedRow>()

const sameKeys = (a: SortKeys, b: SortKeys) =>
  a.serverNameSortKey === b.serverNameSortKey &&
  a.ipSortKey === b.ipSortKey &&
  a.macSortKey === b.macSortKey &&
  a.versionSortKey === b.versionSortKey &&
  a.modelSortKey === b.modelSortKey

export function withSortKeys(rows: readonly DeviceRow[], addressIndexByDevice: ReadonlyMap<string, number>): SortedRow[] {
  const names = nameRanking.of(rows.map((row) => row.serverName))
  const models = modelRanking.of(rows.map((row) => row.modelName))
  const versions = versionRanking.of(rows.map((row) => row.version))
  // One read of the whole map: a reactive map would track each key read apart.
  const choices = new Map(addressIndexByDevice)
  const keyed = rows.map((row): SortedRow => {
    const address = chosenAddress(row, choices)
    const addressSortKeys = address ? addressKeysOf(address) : null
    const keys: SortKeys = {
      serverNameSortKey: names.get(row.serverName) ?? 0,
      ipSortKey: addressSortKeys?.ip ?? 0,
      macSortKey: addressSortKeys?.mac ?? 0,
      versionSortKey: versions.get(row.version) ?? 0,
      modelSortKey: models.get(row.modelName) ?? 0,
    }
    // The same row with the same keys stays the same object, which also spares
    // the table from drawing it again.
    const known = keyedRows.get(row)
    if (known && sameKeys(known, keys)) return known
    // Spelled out: a spread followed by new members is many times slower in V8.
    const fresh: SortedRow = {
      id: row.id,
      rowKey: row.rowKey,
      deviceId: row.deviceId,
      serverName: row.serverName,
      status: row.status,
      addresses: row.addresses,
      version: row.version,
      channel: row.channel,
      modelName: row.modelName,
      platform: row.platform,
      port: row.port,
      ...keys,
    }
    // Rows are replaced, never changed: the table's deep watch of its items must not
    // walk into a thousand of them at every change of the list.
    markRaw(fresh)
    keyedRows.set(row, fresh)
    return fresh
  })
  return keyed.sort((a, b) => a.serverNameSortKey - b.serverNameSortKey)
}

export function sortRows<T extends SortedRow>(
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
