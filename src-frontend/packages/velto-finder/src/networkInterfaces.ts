// IPv4 helpers and the local interface list, shared by the scanner and the device list.
import { listNetworkInterfaces, type NetworkInterface } from './bridge'

export type { NetworkInterface }

const DOTTED_QUAD = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/

/** Four dot-separated groups of 1 to 3 ASCII digits, each 0..255; leading zeros allowed, no trimming. */
export function isValidIPv4(text: string): boolean {
  const groups = DOTTED_QUAD.exec(text)
  return groups !== null && groups.slice(1).every((group) => Number(group) <= 255)
}

/** The address as an unsigned 32-bit number, first octet most significant; a missing group counts as 0. */
export function ipv4ToNumber(text: string): number {
  const [a = 0, b = 0, c = 0, d = 0] = text.split('.').map((group) => Number.parseInt(group, 10) || 0)
  return (a * 2 ** 24 + b * 2 ** 16 + c * 2 ** 8 + d) >>> 0
}

/**
 * Whether a device may be known by this address: a valid IPv4 address outside 0.0.0.0/8 (this
 * network), 127.0.0.0/8 (loopback), 224.0.0.0/4 (multicast) and 255.255.255.255 (broadcast).
 * The same rule as the native side's, for addresses that devices put in their TXT entries.
 */
export function isDeviceIPv4(text: string): boolean {
  if (!isValidIPv4(text)) return false
  const number = ipv4ToNumber(text)
  const first = number >>> 24
  return !(first === 0 || first === 127 || (first & 0xf0) === 0xe0 || number === 0xffffffff)
}

/** The usable local interface addresses, sorted by name; [] when the native side cannot list them. */
export async function listInterfaces(): Promise<NetworkInterface[]> {
  try {
    const list = await listNetworkInterfaces()
    return Array.isArray(list) ? list : []
  } catch {
    return []
  }
}

/** The first wired-looking interface ("en…", "eth…"), else the first one. */
export function pickDefaultInterface(interfaces: readonly NetworkInterface[]): NetworkInterface | undefined {
  return interfaces.find((entry) => /^(en|eth)/.test(entry.name)) ?? interfaces[0]
}

/**
 * How many addresses of start..end (inclusive) lie in no interface's host range:
 * exactly what the native side would sweep for that range.
 */
export function countUncoveredHosts(start: number, end: number, interfaces: readonly NetworkInterface[]): number {
  if (end < start) return 0
  const covered = interfaces
    .map((entry) => [ipv4ToNumber(entry.range_start), ipv4ToNumber(entry.range_end)] as const)
    .filter(([first, last]) => first <= end && last >= start)
    .sort(([a], [b]) => a - b)

  let count = 0
  let cursor = start
  for (const [first, last] of covered) {
    if (first > cursor) count += first - cursor
    // Plain numbers: last + 1 may be 2^32, which ends the walk instead of wrapping to 0.
    cursor = Math.max(cursor, last + 1)
    if (cursor > end) return count
  }
  return count + (end - cursor + 1)
}
