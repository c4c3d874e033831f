// IPv4 helpers and the local interface list, shared by the scanner and the device list.
import { invoke } from './bridge'

export interface NetworkInterface {
  name: string
  address: string
  netmask: string
  range_start: string
  range_end: string
}

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/

export function isValidIPv4(text: string): boolean {
  const match = IPV4.exec(text)
  return match !== null && match.slice(1).every((part) => Number(part) <= 255)
}

export function ipv4ToNumber(text: string): number {
  const parts = text.split('.')
  let value = 0
  for (let i = 0; i < 4; i++) value = value * 256 + (Number(parts[i] ?? 0) || 0)
  return value >>> 0
}

export async function listInterfaces(): Promise<NetworkInterface[]> {
  try {
    const list = await invoke<NetworkInterface[] | null>('list_interfaces')
    return Array.isArray(list) ? list : []
  } catch {
    return []
  }
}

export function pickDefaultInterface(list: readonly NetworkInterface[]): NetworkInterface | undefined {
  return list.find((entry) => /^(en|eth)/.test(entry.name)) ?? list[0]
}

export function countUncoveredHosts(start: number, end: number, interfaces: readonly NetworkInterface[]): number {
  const ranges = interfaces
    .map((entry) => [ipv4ToNumber(entry.range_start), ipv4ToNumber(entry.range_end)] as const)
    .filter(([a, b]) => a <= end && b >= start)
    .sort((x, y) => x[0] - y[0])
  let count = 0
  let cursor = start
  for (const [a, b] of ranges) {
    if (a > cursor) count += a - cursor
    cursor = Math.max(cursor, b + 1)
    if (cursor > end) return count
  }
  return count + (end - cursor + 1)
}
