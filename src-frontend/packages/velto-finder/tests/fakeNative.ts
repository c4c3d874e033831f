// The native side as the page sees it through the bridge's transport: answers by
// command, a record of every call, events and channel messages into the page and
// the window's identity.
import { vi } from 'vitest'
import { setTransport } from '../src/bridge'

export interface Call {
  cmd: string
  args: Record<string, unknown>
  // When the call came (Date.now()); kept out of equality checks on the record.
  readonly at: number
}

// Returns the reply value, or a promise of it; throwing a string (or an Error) rejects the call with it.
export type Answer = (args: Record<string, unknown>) => unknown

export interface Deferred<T = unknown> {
  promise: Promise<T>
  resolve(value: T): void
  reject(error: unknown): void
}

interface Ipc {
  event(name: string, payloadJson: string): void
  channel(id: number, messageJson: string): boolean
}

const ipc = () => (window as unknown as { __VELTO_IPC__: Ipc }).__VELTO_IPC__

// A promise with its settling functions, for answers the test gives later.
export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

export class FakeNative {
  readonly sent: Call[] = []
  // Listener id → event name, while the page listens.
  readonly listening = new Map<number, string>()
  private readonly answers = new Map<string, Answer>()
  private readonly held = new Map<string, Deferred[]>()
  private nextListener = 1

  constructor(identity: { label?: string; platform?: string | null } = {}) {
    const { label = 'main', platform = 'linux' } = identity
    const metadata = platform === null ? { label } : { label, platform }
    Object.defineProperty(window, '__VELTO__', { value: metadata, configurable: true, writable: true })
    this.answer('plugin:event|listen', (args) => {
      const id = this.nextListener++
      this.listening.set(id, args.event as string)
      return id
    })
    this.answer('plugin:event|unlisten', (args) => {
      this.listening.delete(args.eventId as number)
    })
    setTransport(async (message) => {
      const { cmd, args = {} } = message as { cmd: string; args?: Record<string, unknown> }
      const call = { cmd, args } as Call
      Object.defineProperty(call, 'at', { value: Date.now(), enumerable: false })
      this.sent.push(call)
      try {
        return JSON.stringify({ ok: (await this.respond(cmd, args)) ?? null })
      } catch (error) {
        return JSON.stringify({ err: error instanceof Error ? error.message : String(error) })
      }
    })
  }

  /** Answers `cmd` from now on; a plain value stands for a function returning it. */
  answer(cmd: string, answer: Answer): this
  answer(cmd: string, value: unknown): this
  answer(cmd: string, answer: unknown): this {
    this.answers.set(cmd, typeof answer === 'function' ? (answer as Answer) : () => answer)
    return this
  }

  refuse(cmd: string, text: string): this {
    return this.answer(cmd, () => {
      throw text
    })
  }

  /** Keeps every call of `cmd` pending until `release` answers it. */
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

  calls(cmd: string): Call[] {
    return this.sent.filter((call) => call.cmd === cmd)
  }

  /** The commands called so far, in order. */
  commands(): string[] {
    return this.sent.map((call) => call.cmd)
  }

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls(cmd).map((call) => call.args)
  }

  emit(event: string, payload: unknown = null): void {
    ipc().event(event, JSON.stringify(payload))
  }

  channel(id: number, message: unknown): boolean {
    return ipc().channel(id, JSON.stringify(message))
  }

  dispose(): void {
    setTransport(null)
    delete (window as unknown as { __VELTO__?: unknown }).__VELTO__
  }

  private respond(cmd: string, args: Record<string, unknown>): unknown {
    const held = this.held.get(cmd)
    if (held) {
      const call = deferred()
      held.push(call)
      return call.promise
    }
    return this.answers.get(cmd)?.(args)
  }
}

/** Lets every promise chain that is ready run; under fake timers, without moving the clock. */
export async function settle(): Promise<void> {
  if (!vi.isFakeTimers()) return new Promise((resolve) => setTimeout(resolve, 0))
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0)
}
