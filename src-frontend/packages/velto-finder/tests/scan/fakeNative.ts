import { setTransport } from '../../src/bridge'
import type { NetworkInterface } from '../../src/networkInterfaces'

export function iface(
  name: string,
  range_start = '192.168.1.1',
  range_end = '192.168.1.254',
  address = range_start,
): NetworkInterface {
  return { name, address, netmask: '255.255.255.0', range_start, range_end }
}

export interface FakeNative {
  interfaces?: NetworkInterface[] | 'fail'
  scanRange?: [string, string] | null | 'fail'
  // A refusal text, or nothing to accept the range.
  refuse?: (from: string, to: string) => string | undefined
}

/** Answers the scanner's native commands and records their order. */
export function installFakeNative(fake: FakeNative = {}) {
  const calls: { cmd: string; args: unknown }[] = []
  setTransport(async ({ cmd, args }) => {
    calls.push({ cmd, args })
    switch (cmd) {
      case 'list_interfaces':
        return fake.interfaces === 'fail' ? { err: 'failed to list interfaces: Operation not permitted' } : { ok: fake.interfaces ?? [] }
      case 'get_scan_range':
        return fake.scanRange === 'fail' ? { err: 'poisoned lock: another task failed inside' } : { ok: fake.scanRange ?? null }
      case 'set_scan_range': {
        const { from, to } = args as { from: string; to: string }
        const refusal = fake.refuse?.(from, to)
        return refusal === undefined ? { ok: null } : { err: refusal }
      }
      default:
        return { err: `unexpected call ${cmd}` }
    }
  })
  return calls
}
