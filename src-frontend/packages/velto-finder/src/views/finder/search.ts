// The device list's text search.
import type { DeviceRow } from './device'

export const normaliseQuery = (query: string) => query.trim().toLowerCase()

// Status, port and platform are not searched; a query may run across two fields.
export function searchText(row: DeviceRow): string {
  const parts = [row.serverName, row.version, row.channel, row.modelName]
  for (const address of row.addresses) parts.push(address.ipV4, address.mac)
  return parts.join(' ').toLowerCase()
}

// Rows are replaced, never changed: each one's text is made once, not at every keystroke.
const texts = new WeakMap<DeviceRow, string>()

function cachedSearchText(row: DeviceRow): string {
  let text = texts.get(row)
  if (text === undefined) {
    text = searchText(row)
    texts.set(row, text)
  }
  return text
}

// `query` is already normalised.
export function matchRows<T extends DeviceRow>(rows: readonly T[], query: string): readonly T[] {
  if (query === '') return rows
  return rows.filter((row) => cachedSearchText(row).includes(query))
}
