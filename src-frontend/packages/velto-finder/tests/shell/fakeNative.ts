// The native side as the page sees it through the bridge's transport: answers by
// command, a record of every call, events into the page and the window's identity.
import { setTransport } from '../../src/bridge'

export interface Call {
  cmd: string
  args: Record<string, unknown>
}

// Returns the reply value; throwing a string (or an Error) rejects the call with it.
type Answer = (args: Record<string, unknown>) => unknown

interface Ipc {
  event(name: string, payloadJson: string): void
  channel(id: number, messageJson: string): boolean
}

const ipc = () => (window as unknown as { __VELTO_IPC__: Ipc }).__VELTO_IPC__

export class FakeNative {
  readonly calls: Call[] = []
  private readonly answers = new Map<string, Answer>()
  private nextId = 1

  constructor(identity: { label?: string; platform?: string | null } = {}) {
    const { label = 'main', platform = 'linux' } = identity
    const metadata = platform === null ? { label } : { label, platform }
    Object.defineProperty(window, '__VELTO__', { value: metadata, configurable: true, writable: true })
    this.answer('plugin:event|listen', () => this.nextId++)
    setTransport(async (message) => {
      const { cmd, args = {} } = message as { cmd: string; args?: Record<string, unknown> }
      this.calls.push({ cmd, args })
      const answer = this.answers.get(cmd)
      if (!answer) return JSON.stringify({ ok: null })
      try {
        return JSON.stringify({ ok: (await answer(args)) ?? null })
      } catch (error) {
        return JSON.stringify({ err: error instanceof Error ? error.message : String(error) })
      }
    })
  }

  /** Answers `cmd` from now on; a plain value stands for a function returning it. */
  answer(cmd: string, answer: Answer | unknown): this {
    this.answers.set(cmd, typeof answer === 'function' ? (answer as Answer) : () => answer)
    return this
  }

  refuse(cmd: string, text: string): this {
    return this.answer(cmd, () => {
      throw text
    })
  }

  /** The commands called so far, in order. */
  commands(): string[] {
    return this.calls.map((call) => call.cmd)
  }

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args)
  }

  event(name: string, payload: unknown): void {
    ipc().event(name, JSON.stringify(payload))
  }

  channel(id: number, message: unknown): boolean {
    return ipc().channel(id, JSON.stringify(message))
  }

  dispose(): void {
    setTransport(null)
    delete (window as unknown as { __VELTO__?: unknown }).__VELTO__
  }
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
