// A streamed service as the device list sees it, and the pure rules that turn its
// TXT entries into a row.
import { isDeviceIPv4, isValidIPv4 } from '../../networkInterfaces'

export interface DiscoveredService {
  id: string
  name: string
  service_type?: string
  hostname?: string
  addresses?: string[]
  port: number
  txt_records?: Record<string, string> | null
}

export interface DeviceAddress {
  ipV4: string
  mac: string
}

export type DeviceStatus = 'good' | 'warning' | 'error' | 'uninitialized' | 'processing' | 'unknown' | 'offline'

export interface DeviceRow {
  id: string
  // The table's key: a streamed row and an offline bookmark may share `id`
  // (a device bookmarked before it announced its device_id), their keys never.
  rowKey: string
  deviceId: string
  serverName: string
  status: DeviceStatus | null
  addresses: DeviceAddress[]
  version: string
  channel: string
  modelName: string
  platform: string
  port: number
}

// TXT keys and values come from devices; a Map keeps names such as "__proto__" plain data.
export type TxtRecords = ReadonlyMap<string, string>

export const streamedRowKey = (id: string) => `device:${id}`
export const offlineRowKey = (deviceId: string) => `offline:${deviceId}`

export function txtRecords(service: DiscoveredService): Map<string, string> {
  const txt = new Map<string, string>()
  const source = service.txt_records
  if (!source || typeof source !== 'object') return txt
  for (const [key, value] of Object.entries(source)) {
    if (typeof value === 'string') txt.set(key, value)
  }
  return txt
}

const PROCESSING = new Set(['installing', 'resetting', 'shutting_down', 'rebooting'])

export function deviceStatus(txt: TxtRecords): DeviceStatus | null {
  const lifecycle = txt.get('lifecycle')
  if (lifecycle === undefined) return null
  if (lifecycle === 'ready') {
    const health = txt.get('health')
    if (health === 'healthy') return 'good'
    if (health === 'unhealthy') return 'error'
    return 'warning'
  }
  if (lifecycle === 'pending') return 'uninitialized'
  if (lifecycle === 'failed') return 'error'
  if (PROCESSING.has(lifecycle)) return 'processing'
  return 'unknown'
}

// A pair whose address no device can have (loopback, multicast, broadcast,
// 0.0.0.0/8) is left out, and the pairs after it still count: a stranger must
// not make the list point at the user's own machine.
export function parseAddresses(txt: TxtRecords): DeviceAddress[] {
  const addresses: DeviceAddress[] = []
  for (let n = 0; ; n++) {
    const ipV4 = txt.get(`if${n}_ipv4`)
    const mac = txt.get(`if${n}_mac`)
    if (!ipV4 || !mac) return addresses
    if (isValidIPv4(ipV4) && !isDeviceIPv4(ipV4)) continue
    addresses.push({ ipV4, mac })
  }
}

export function deviceUrl(ip: string, port: number): string {
  if (!isDeviceIPv4(ip) || !(port > 0)) return ''
  const host = ip
    .split('.')
    .map((part) => String(Number(part)))
    .join('.')
  return `http://${host}:${port}`
}

export function toDeviceRow(service: DiscoveredService): DeviceRow {
  const txt = txtRecords(service)
  return {
    id: service.id,
    rowKey: streamedRowKey(service.id),
    deviceId: txt.get('device_id') ?? service.id,
    serverName: service.name,
    status: deviceStatus(txt),
    addresses: parseAddresses(txt),
    version: txt.get('platform_ver') ?? '',
    channel: txt.get('channel') ?? '',
    modelName: txt.get('model') ?? '',
    platform: txt.get('platform') ?? '',
    port: service.port,
  }
}

// The address that Connect opens and the sort keys use.
export function chosenAddress(row: DeviceRow, addressIndexByDevice: ReadonlyMap<string, number>): DeviceAddress | null {
  return row.addresses[addressIndexByDevice.get(row.id) ?? 0] ?? null
}

// What a row's address picker holds: null without any address, so that the
// picker shows its "-" placeholder rather than a bare 0.
export function addressChoice(row: DeviceRow, addressIndexByDevice: ReadonlyMap<string, number>): number | null {
  return row.addresses.length === 0 ? null : (addressIndexByDevice.get(row.id) ?? 0)
}
