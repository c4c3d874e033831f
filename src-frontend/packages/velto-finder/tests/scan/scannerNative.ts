// The scanner's native commands on the shared fake.
import type { NetworkInterface } from '../../src/networkInterfaces'
import { FakeNative } from '../fakeNative'

export function iface(
  name: string,
  range_start = '192.168.1.1',
  range_end = '192.168.1.254',
  address = range_start,
): NetworkInterface {
  return { name, address, netmask: '255.255.255.0', range_start, range_end }
}

export interface ScannerNative {
  interfaces?: NetworkInterface[] | 'fail'
  scanRange?: [string, string] | null | 'fail'
  // A refusal text, or nothing to accept the range.
  refuse?: (from: string, to: string) => string | undefined
}

/** Answers the scanner's native commands; returns the record of calls, in order. */
export function installScannerNative(fake: ScannerNative = {}) {
  const native = new FakeNative()
    .answer('list_interfaces', () => {
      if (fake.interfaces === 'fail') throw 'failed to list interfaces: Operation not permitted'
      return fake.interfaces ?? []
    })
    .answer('get_scan_range', () => {
      if (fake.scanRange === 'fail') throw 'poisoned lock: another task failed inside'
      return fake.scanRange ?? null
    })
    .answer('set_scan_range', ({ from, to }) => {
      const refusal = fake.refuse?.(from as string, to as string)
      if (refusal !== undefined) throw refusal
    })
  return native.sent
}
