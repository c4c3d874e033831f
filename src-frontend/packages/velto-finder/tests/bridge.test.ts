import { afterEach, describe, expect, it } from 'vitest'
import { Channel, invoke, listen, setTransport } from '../src/bridge'

interface Sent {
  cmd: string
  args?: Record<string, unknown>
  raw?: number[]
}

const ipc = () => (window as unknown as { __VELTO_IPC__: { event(n: string, p: string): void; channel(id: number, m: string): boolean } }).__VELTO_IPC__

function fakeNative(answer: (message: Sent) => unknown) {
  const sent: Sent[] = []
  setTransport(async (message) => {
    sent.push(message as Sent)
    return JSON.stringify(answer(message as Sent))
  })
  return sent
}

afterEach(() => {
  setTransport(null)
})

describe('invoke', () => {
  it('resolves with the value and rejects with the plain error text', async () => {
    fakeNative((m) => (m.cmd === 'good' ? { ok: { n: 1 } } : { err: "Window 'update' not found" }))
    await expect(invoke('good')).resolves.toEqual({ n: 1 })
    await expect(invoke('bad')).rejects.toBe("Window 'update' not found")
  })

  it('sends channels as references and raw bytes apart from arguments', async () => {
    const sent = fakeNative(() => ({ ok: null }))
    const channel = new Channel<number>()
    await invoke('watch_devices', { onEvent: channel })
    await invoke('set_scan_range', new Uint8Array([1, 2]))
    expect(sent[0].args).toEqual({ onEvent: { __channel__: channel.id } })
    expect(sent[1]).toEqual({ cmd: 'set_scan_range', raw: [1, 2] })
  })

  it('rejects with a text when the native side is missing', async () => {
    await expect(invoke('get_update_channel')).rejects.toBeTypeOf('string')
  })
})

describe('channels', () => {
  it('delivers messages until closed, then reports them as not taken', async () => {
    const sent = fakeNative(() => ({ ok: null }))
    const got: unknown[] = []
    const channel = new Channel<unknown>((m) => got.push(m))
    expect(ipc().channel(channel.id, '{"type":"heartbeat","generation":3}')).toBe(true)
    channel.close()
    expect(ipc().channel(channel.id, '{}')).toBe(false)
    expect(got).toEqual([{ type: 'heartbeat', generation: 3 }])
    expect(sent.at(-1)).toEqual({ cmd: '__channel_release', args: { id: channel.id } })
  })
})

describe('events', () => {
  it('reaches listeners of that name until they unlisten', async () => {
    let nextId = 10
    const sent = fakeNative((m) => (m.cmd === 'plugin:event|listen' ? { ok: nextId++ } : { ok: null }))
    const got: unknown[] = []
    const unlisten = await listen<string>('menu-item-click', (e) => got.push(e.payload))
    ipc().event('menu-item-click', '"about"')
    ipc().event('scan-started', 'null')
    unlisten()
    ipc().event('menu-item-click', '"scan"')
    expect(got).toEqual(['about'])
    expect(sent.map((m) => m.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten'])
  })
})
