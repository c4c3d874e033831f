// A stand-in for the native side of the device list: it answers commands, keeps
// the running watch calls and delivers events and channel messages like the shell.
import { vi } from 'vitest'
import { setTransport } from '../../src/bridge'

export interface Sent {
  cmd: string
  args?: Record<string, unknown>
  at: number
}

interface Deferred {
  resolve(value: unknown): void
  reject(error: unknown): void
}

export interface WatchCall extends Deferred {
  channel: number
  at: number
}

type Answer = (args: Record<string, unknown>) => unknown

interface Ipc {
  event(name: string, payloadJson: string): void
  channel(id: number, messageJson: string): boolean
}

const ipc = () => (window as unknown as { __VELTO_IPC__: Ipc }).__VELTO_IPC__

function deferred(): Deferred & { promise: Promise<unknown> } {
  let resolve!: (value: unknown) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<unknown>((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

export class FakeNative {
  readonly sent: Sent[] = []
  readonly watches: WatchCall[] = []
  // Listener id → event name, while the page listens.
  readonly listening = new Map<number, string>()
  // Each `watch_devices` call: "hold" keeps it running, "fail" rejects it at once.
  watchMode: 'hold' | 'fail' = 'hold'
  private nextListener = 1
  private readonly answers = new Map<string, Answer>()
  private readonly held = new Map<string, Deferred[]>()

  constructor() {
    setTransport((message) => this.handle(message as Sent))
    this.answer('get_scan_range', () => null)
    this.answer('list_interfaces', () => [])
  }

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer)
    return this
  }

  // Keeps every call of `cmd` pending until `release` answers it.
  hold(cmd: string): this {
    this.held.set(cmd, [])
    return this
  }

  release(cmd: string, value: unknown, failed = false) {
    const pending = this.held.get(cmd)?.shift()
    if (!pending) throw new Error(`no pending ${cmd}`)
    if (failed) pending.reject(value)
    else pending.resolve(value)
  }

  calls(cmd: string): Sent[] {
    return this.sent.filter((message) => message.cmd === cmd)
  }

  // Sends `message` into the channel of the watch call `index` (the latest by default).
  send(message: unknown, index = this.watches.length - 1): boolean {
    return ipc().channel(this.watches[index].channel, JSON.stringify(message))
  }

  emit(event: string, payload: unknown = null) {
    ipc().event(event, JSON.stringify(payload))
  }

  uninstall() {
    setTransport(null)
  }

  private async handle(message: Sent): Promise<string> {
    this.sent.push({ ...message, at: Date.now() })
    try {
      return JSON.stringify({ ok: (await this.respond(message)) ?? null })
    } catch (error) {
      return JSON.stringify({ err: String(error) })
    }
  }

  private respond({ cmd, args = {} }: Sent): unknown {
    const held = this.held.get(cmd)
    if (held) {
      const call = deferred()
      held.push(call)
      return call.promise
    }
    switch (cmd) {
      case 'watch_devices': {
        if (this.watchMode === 'fail') throw 'Failed to start browse: no daemon'
        const call = deferred()
        this.watches.push({ channel: (args.onEvent as { __channel__: number }).__channel__, at: Date.now(), ...call })
        return call.promise
      }
      case 'plugin:event|listen': {
        const id = this.nextListener++
        this.listening.set(id, args.event as string)
        return id
      }
      case 'plugin:event|unlisten':
        this.listening.delete(args.eventId as number)
        return null
    }
    return this.answers.get(cmd)?.(args) ?? null
  }
}

// Lets every promise chain that is ready run, without moving the clock.
export async function settle() {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0)
}
