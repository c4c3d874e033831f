// Small device rows for the tests of the list's sorting, search and bookmarks.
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
