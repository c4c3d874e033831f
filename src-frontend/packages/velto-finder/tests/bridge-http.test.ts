import { afterEach, describe, expect, it } from 'vitest'
import { fetch, setTransport } from '../src/bridge'

interface Sent {
  cmd: string
  args?: Record<string, unknown>
}

const LIST_URL = 'https://stable.download.velto.example/kiv/x86_64/metadata.json'
const BODY = '{"versions":{"1.2.0":{}}}'

// A native side with one request, rid 7: `send` answers fetch_send.
function fakeNative(send: () => Promise<unknown> = async () => ({ ok: { status: 200, url: LIST_URL, headers: { 'content-type': 'application/json' } } })) {
  const sent: Sent[] = []
  setTransport(async (message) => {
    const call = message as Sent
    sent.push(call)
    switch (call.cmd) {
      case 'plugin:http|fetch':
        return { ok: 7 }
      case 'plugin:http|fetch_send':
        return send()
      case 'plugin:http|fetch_read_body':
        return { ok: BODY }
      default:
        return { ok: null }
    }
  })
  return sent
}

afterEach(() => {
  setTransport(null)
})

describe('fetch', () => {
  it('creates, sends and reads one request and gives its status, headers and body', async () => {
    const sent = fakeNative()
    const response = await fetch(LIST_URL)
    expect(sent).toEqual([
      { cmd: 'plugin:http|fetch', args: { url: LIST_URL, method: 'GET', headers: {} } },
      { cmd: 'plugin:http|fetch_send', args: { rid: 7 } },
      { cmd: 'plugin:http|fetch_read_body', args: { rid: 7 } },
    ])
    expect(response).toMatchObject({ status: 200, ok: true, url: LIST_URL, headers: { 'content-type': 'application/json' } })
    await expect(response.text()).resolves.toBe(BODY)
    await expect(response.json()).resolves.toEqual({ versions: { '1.2.0': {} } })
  })

  it('passes method and headers on', async () => {
    const sent = fakeNative()
    await fetch(LIST_URL, { method: 'HEAD', headers: { Accept: 'application/json' } })
    expect(sent[0].args).toEqual({ url: LIST_URL, method: 'HEAD', headers: { Accept: 'application/json' } })
  })

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [404, false],
  ])('status %i is ok: %s', async (status, ok) => {
    fakeNative(async () => ({ ok: { status, url: LIST_URL, headers: {} } }))
    expect((await fetch(LIST_URL)).ok).toBe(ok)
  })

  it('rejects with the native text and sends nothing more when the address is refused', async () => {
    const sent: Sent[] = []
    setTransport(async (message) => {
      sent.push(message as Sent)
      return { err: 'url not allowed on the configured scope: the host is not a download host' }
    })
    await expect(fetch('https://other.example/kiv/x')).rejects.toBe(
      'url not allowed on the configured scope: the host is not a download host',
    )
    expect(sent.map((m) => m.cmd)).toEqual(['plugin:http|fetch'])
  })

  it('rejects when the body is not JSON only once json() is asked', async () => {
    setTransport(async (message) => {
      const cmd = (message as Sent).cmd
      if (cmd === 'plugin:http|fetch') return { ok: 1 }
      if (cmd === 'plugin:http|fetch_send') return { ok: { status: 200, url: LIST_URL, headers: {} } }
      return { ok: 'not json' }
    })
    const response = await fetch(LIST_URL)
    await expect(response.text()).resolves.toBe('not json')
    await expect(response.json()).rejects.toBeInstanceOf(SyntaxError)
  })

  it('asks nothing when the signal has already aborted', async () => {
    const sent = fakeNative()
    const controller = new AbortController()
    controller.abort()
    await expect(fetch(LIST_URL, { signal: controller.signal })).rejects.toBe('request cancelled')
    expect(sent).toEqual([])
  })

  it('cancels the native request when the signal aborts while it is sent', async () => {
    let rejectSend: (reason: string) => void = () => {}
    const sent = fakeNative(() => new Promise((_, reject) => (rejectSend = reject)))
    const controller = new AbortController()
    const response = fetch(LIST_URL, { signal: controller.signal })
    await expect.poll(() => sent.length).toBe(2)
    controller.abort()
    // The native side ends the send with its own text once it has cancelled.
    expect(sent.at(-1)).toEqual({ cmd: 'plugin:http|fetch_cancel', args: { rid: 7 } })
    rejectSend('request cancelled')
    await expect(response).rejects.toBe('request cancelled')
  })
})
