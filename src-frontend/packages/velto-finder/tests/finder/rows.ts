// Small device rows and bookmarks for the tests of the list's sorting, search and bookmarks.
import type { BookmarkRecord } from '../../src/views/finder/bookmarks'
import type { DeviceRow } from '../../src/views/finder/device'

export function row(id: string, fields: Partial<DeviceRow> = {}): DeviceRow {
  return {
    id,
    rowKey: `device:${id}`,
    deviceId: id,
    serverName: id,
    status: 'good',
    addresses: [],
    version: '',
    channel: '',
    modelName: '',
    platform: '',
    port: 49502,
    ...fields,
  }
}

// A stored bookmark of that row, with other members (well-formed or not) over it.
export function record(deviceId: string, fields: Record<string, unknown> = {}): BookmarkRecord {
  const { id: _id, rowKey: _rowKey, status: _status, ...stored } = row(deviceId)
  return { ...stored, ...fields } as BookmarkRecord
}
