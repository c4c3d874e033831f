// The stored form of a bookmarked device and how a stored list is read back.
import { offlineRowKey } from './device'
import type { DeviceAddress, DeviceRow } from './device'

export type BookmarkRecord = Omit<DeviceRow, 'id' | 'rowKey' | 'status'>

export const BOOKMARKS_KEY = 'finder.bookmarks'

type Stored = Record<string, unknown>

const isObject = (value: unknown): value is Stored => value !== null && typeof value === 'object' && !Array.isArray(value)

const own = (item: Stored, key: string): unknown => (Object.hasOwn(item, key) ? item[key] : undefined)

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function addressList(value: unknown): DeviceAddress[] {
  if (!Array.isArray(value)) return []
  return value.flatMap((item) => {
    if (!isObject(item)) return []
    const ipV4 = own(item, 'ipV4')
    const mac = own(item, 'mac')
    return typeof ipV4 === 'string' && typeof mac === 'string' ? [{ ipV4, mac }] : []
  })
}

// Fresh and stored records share one key order, so that comparing them as JSON
// text sees only real changes.
function record(fields: BookmarkRecord): BookmarkRecord {
  return {
    deviceId: fields.deviceId,
    serverName: fields.serverName,
    addresses: fields.addresses.map(({ ipV4, mac }) => ({ ipV4, mac })),
    version: fields.version,
    channel: fields.channel,
    modelName: fields.modelName,
    platform: fields.platform,
    port: fields.port,
  }
}

export const bookmarkFromRow = (row: DeviceRow): BookmarkRecord => record(row)

export function normaliseBookmarks(raw: unknown): BookmarkRecord[] {
  if (!Array.isArray(raw)) return []
  const seen = new Set<string>()
  const records: BookmarkRecord[] = []
  for (const item of raw) {
    if (!isObject(item)) continue
    const deviceId = own(item, 'deviceId')
    if (typeof deviceId !== 'string' || seen.has(deviceId)) continue
    seen.add(deviceId)
    const port = own(item, 'port')
    records.push(
      record({
        deviceId,
        serverName: text(own(item, 'serverName')),
        addresses: addressList(own(item, 'addresses')),
        version: text(own(item, 'version')),
        channel: text(own(item, 'channel')),
        modelName: text(own(item, 'modelName')),
        platform: text(own(item, 'platform')),
        port: typeof port === 'number' ? port : 0,
      }),
    )
  }
  return records
}

export function offlineRow(bookmark: BookmarkRecord): DeviceRow {
  return { ...bookmark, id: bookmark.deviceId, rowKey: offlineRowKey(bookmark.deviceId), status: 'offline' }
}
