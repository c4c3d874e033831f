// The device list's text search.
import type { DeviceRow } from './device'

export const normaliseQuery = (query: string) => query.trim().toLowerCase()

// Status, port and platform are not searched; a query may run across two fields.
export function searchText(row: DeviceRow): string {
  const parts = [row.serverName, row.version, row.channel, row.modelName]
  for (const address of row.addresses) parts.push(address.ipV4, address.mac)
  return parts.join(' ').toLowerCase()
}

// `query` is already normalised.
export function matchRows<T extends DeviceRow>(rows: readonly T[], query: string): readonly T[] {
  if (query === '') return rows
  return rows.filter((row) => searchText(row).includes(query))
}
