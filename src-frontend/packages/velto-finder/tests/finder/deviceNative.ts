// The native side for the device list: the shared fake plus the running watch calls,
// whose channels the tests feed, and an empty scan range and interface list.
import { deferred, FakeNative, type Deferred } from '../fakeNative'

export interface WatchCall extends Pick<Deferred, 'resolve' | 'reject'> {
  channel: number
  at: number
}

export class DeviceNative extends FakeNative {
  readonly watches: WatchCall[] = []
  // Each `watch_devices` call: "hold" keeps it running, "fail" rejects it at once.
  watchMode: 'hold' | 'fail' = 'hold'

  constructor() {
    super()
    this.answer('get_scan_range', null)
    this.answer('list_interfaces', [])
    this.answer('watch_devices', (args) => {
      if (this.watchMode === 'fail') throw 'Failed to start browse: no daemon'
      const { promise, resolve, reject } = deferred()
      this.watches.push({ channel: (args.onEvent as { __channel__: number }).__channel__, at: Date.now(), resolve, reject })
      return promise
    })
  }

  // Sends `message` into the channel of the watch call `index` (the latest by default).
  send(message: unknown, index = this.watches.length - 1): boolean {
    return this.channel(this.watches[index].channel, message)
  }
}
