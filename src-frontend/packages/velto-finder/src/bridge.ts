// The page's only door to the native side: commands, events, channels and the
// shell operations as typed functions. Tests replace the transport (or mock
// this module whole).

export type UnlistenFn = () => void

interface EventMessage<T> {
  event: string
  id: number
  payload: T
}

type EventCallback<T> = (event: EventMessage<T>) => void

interface Reply {
  ok?: unknown
  err?: string
}

interface CallMessage {
  cmd: string
  args?: unknown
  raw?: number[]
}

type Transport = (message: CallMessage) => Promise<unknown>

interface NativeWindow {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }> }
  __VELTO__?: { label: string; platform: string }
  __VELTO_IPC__?: Dispatcher
}

interface Dispatcher {
  event(name: string, payloadJson: string): void
  channel(id: number, messageJson: string): boolean
}

const CHANNEL_KEY = '__channel__'
const CLOSE_REQUESTED = 'shell://close-requested'

const native = (): NativeWindow => window as unknown as NativeWindow

function webkitTransport(message: CallMessage): Promise<unknown> {
  const handler = native().webkit?.messageHandlers?.velto
  if (!handler) return Promise.reject('the native side is not available')
  return handler.postMessage(message)
}

let transport: Transport = webkitTransport

// For tests: replaces how calls reach the native side; returns the previous one.
export function setTransport(next: Transport | null): Transport {
  const previous = transport
  transport = next ?? webkitTransport
  return previous
}

function settle(reply: unknown): unknown {
  let parsed: Reply
  try {
    parsed = typeof reply === 'string' ? (JSON.parse(reply) as Reply) : (reply as Reply)
  } catch {
    throw 'malformed reply from the native side'
  }
  if (parsed && typeof parsed === 'object' && 'err' in parsed) throw String(parsed.err)
  return parsed && typeof parsed === 'object' ? parsed.ok ?? null : null
}

// Calls a native command or a shell operation ("plugin:<group>|<operation>").
// Rejects with the native side's error text, a plain string.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  const message: CallMessage =
    args instanceof Uint8Array ? { cmd, raw: Array.from(args) } : { cmd, args: JSON.parse(JSON.stringify(args)) }
  let reply: unknown
  try {
    reply = await transport(message)
  } catch (error) {
    throw typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)
  }
  return settle(reply) as T
}

// ---- channels ---------------------------------------------------------------

let nextChannelId = 1
const channels = new Map<number, Channel<never>>()

// A stream of messages from one native call into this page.
export class Channel<T> {
  readonly id: number
  onmessage: (message: T) => void
  private closed = false

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++
    this.onmessage = onmessage
    channels.set(this.id, this as unknown as Channel<never>)
  }

  // Lets the native side know nobody listens any more; its sends then fail.
  close(): void {
    if (this.closed) return
    this.closed = true
    channels.delete(this.id)
    invoke('__channel_release', { id: this.id }).catch(() => {})
  }

  get isClosed(): boolean {
    return this.closed
  }

  toJSON(): Record<string, number> {
    return { [CHANNEL_KEY]: this.id }
  }
}

// ---- events -----------------------------------------------------------------

const listeners = new Map<string, Map<number, EventCallback<unknown>>>()

function dispatchEvent(name: string, payloadJson: string): void {
  const handlers = listeners.get(name)
  if (!handlers) return
  let payload: unknown
  try {
    payload = JSON.parse(payloadJson)
  } catch {
    payload = null
  }
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event: name, id, payload })
    } catch (error) {
      console.error(`listener of ${name} failed`, error)
    }
  }
}

function dispatchChannel(id: number, messageJson: string): boolean {
  const channel = channels.get(id)
  if (!channel) return false
  let message: unknown
  try {
    message = JSON.parse(messageJson)
  } catch {
    return true
  }
  try {
    channel.onmessage(message as never)
  } catch (error) {
    console.error('channel handler failed', error)
  }
  return true
}

// How the native side delivers events and channel messages into this page.
native().__VELTO_IPC__ = { event: dispatchEvent, channel: dispatchChannel }

interface ListenOptions {
  // "any" (default) or this window's label.
  target?: string
}

export async function listen<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  const id = await invoke<number>('plugin:event|listen', { event, target: options.target ?? 'any' })
  let handlers = listeners.get(event)
  if (!handlers) {
    handlers = new Map()
    listeners.set(event, handlers)
  }
  handlers.set(id, handler as EventCallback<unknown>)
  return () => {
    const current = listeners.get(event)
    if (!current?.delete(id)) return
    if (current.size === 0) listeners.delete(event)
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {})
  }
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null })
}

// ---- windows ----------------------------------------------------------------

export function currentWindowLabel(): string {
  return native().__VELTO__?.label ?? 'main'
}

export function currentPlatform(): string {
  return native().__VELTO__?.platform ?? 'linux'
}

// The platform name the shell gave this page, or undefined where it gave none.
export function osPlatform(): string | undefined {
  return native().__VELTO__?.platform
}

// The native side keeps the window open and calls `handler` instead; the
// page decides what a close means (hide, or close it itself).
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(CLOSE_REQUESTED, () => handler())
}

interface PhysicalPosition {
  x: number
  y: number
}

interface PhysicalSize {
  width: number
  height: number
}

const windowOp = <T>(operation: string, label = currentWindowLabel()) => invoke<T>(`plugin:window|${operation}`, { label })

export const getAllWindows = () => invoke<string[]>('plugin:window|get_all_windows')
export const isMinimized = (label?: string) => windowOp<boolean>('is_minimized', label)
export const unminimize = (label?: string) => windowOp<null>('unminimize', label)
export const setFocus = (label?: string) => windowOp<null>('set_focus', label)
export const showWindow = (label?: string) => windowOp<null>('show', label)
export const hideWindow = (label?: string) => windowOp<null>('hide', label)
export const closeWindow = (label?: string) => windowOp<null>('close', label)
export const scaleFactor = (label?: string) => windowOp<number>('scale_factor', label)
export const outerPosition = (label?: string) => windowOp<PhysicalPosition>('outer_position', label)
export const outerSize = (label?: string) => windowOp<PhysicalSize>('outer_size', label)

interface WebviewWindowOptions {
  // A path of the application's own pages, e.g. "index.html#/about".
  url: string
  title?: string
  width?: number
  height?: number
  x?: number
  y?: number
  resizable?: boolean
  minimizable?: boolean
}

export function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<null> {
  return invoke('plugin:webview|create_webview_window', { label, ...options })
}

// ---- application, OS, opener --------------------------------------------------

export const getVersion = () => invoke<string>('plugin:app|version')
export const defaultWindowIcon = () => invoke<number | null>('plugin:app|default_window_icon')
export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url })
export const setDockVisibility = (visible: boolean) => invoke<null>('set_dock_visible', { visible })

// An offered update: its version text and release notes (`body`).
interface UpdateInfo {
  version: string
  body?: string | null
  date?: string | null
  rid?: number
}

// null when no newer version is offered.
export const updaterCheck = () => invoke<UpdateInfo | null>('plugin:updater|check')

// ---- settings store -----------------------------------------------------------

export const storeLoad = (path: string) => invoke<number>('plugin:store|load', { path })
export const storeGet = (rid: number, key: string) =>
  invoke<{ exists: boolean; value: unknown }>('plugin:store|get', { rid, key })
export const storeSet = (rid: number, key: string, value: unknown) => invoke<null>('plugin:store|set', { rid, key, value })

// ---- menus and tray -----------------------------------------------------------

export interface MenuItemOptions {
  kind?: 'item' | 'menu'
  id?: string
  text?: string
  enabled?: boolean
  accelerator?: string
  // Handles of existing items, or item options made on the spot.
  items?: (number | MenuItemOptions)[]
  handler?: (id: string) => void
}

function withHandler(options: MenuItemOptions): Record<string, unknown> {
  const { handler, items, ...rest } = options
  const out: Record<string, unknown> = { ...rest }
  if (items) out.items = items.map((item) => (typeof item === 'number' ? item : withHandler(item)))
  if (handler) out.handler = new Channel<string>(handler)
  return out
}

export const menuNew = (options: MenuItemOptions) => invoke<number>('plugin:menu|new', withHandler(options))
export const menuItems = (rid: number) =>
  invoke<{ rid: number; id: string; kind: string }[]>('plugin:menu|items', { rid })
export const menuInsert = (rid: number, items: number[], position: number) =>
  invoke<null>('plugin:menu|insert', { rid, items, position })
export const menuRemoveAt = (rid: number, position: number) => invoke<null>('plugin:menu|remove_at', { rid, position })
// The shell's default application menu (macOS).
export const menuCreateDefault = () => invoke<number>('plugin:menu|create_default')
export const menuSetAsAppMenu = (rid: number) => invoke<number | null>('plugin:menu|set_as_app_menu', { rid })

// What the tray icon reports to the page's handler.
export interface TrayIconEvent {
  type: 'Click' | 'DoubleClick' | 'Enter' | 'Move' | 'Leave'
  button?: 'Left' | 'Right' | 'Middle'
  buttonState?: 'Up' | 'Down'
}

interface TrayOptions {
  id: string
  icon?: number | null
  tooltip?: string
  menu?: number
  showMenuOnLeftClick?: boolean
  handler?: (event: unknown) => void
}

export function trayNew(options: TrayOptions): Promise<number> {
  const { handler, ...rest } = options
  return invoke<number>('plugin:tray|new', handler ? { ...rest, handler: new Channel(handler) } : rest)
}

export const trayGetById = (id: string) => invoke<number | null>('plugin:tray|get_by_id', { id })

// ---- device discovery ----

// Ends with null once a message cannot be delivered (the channel was released or
// the page is gone), or rejects with the native error text.
export const watchDevices = <T>(onEvent: Channel<T>) => invoke<null>('watch_devices', { onEvent })

// Empties the native list and starts a new discovery generation; resolves with it.
export const refreshDevices = () => invoke<number>('refresh_devices')

const FOCUS_CHANGED = 'shell://focus-changed'

// True when this window gains the focus, false when it loses it.
export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<boolean>(FOCUS_CHANGED, (event) => handler(event.payload === true), { target: currentWindowLabel() })
}

// ---- HTTP ----

export interface HttpResponse {
  status: number
  ok: boolean
  // The address that answered, after redirects.
  url: string
  // Lower-case names.
  headers: Record<string, string>
  text(): Promise<string>
  json(): Promise<unknown>
}

interface FetchHead {
  status: number
  url: string
  headers: Record<string, string>
}

const FETCH_CANCELLED = 'request cancelled'

// GET (or HEAD) of an https address under the download hosts' "/kiv/", through
// the native client, which follows redirects only within the same list.
// Rejects with the native side's text, or "request cancelled" once `signal`
// aborts. The body is read before this resolves, so nothing is left behind
// natively when the caller never reads it.
export async function fetch(
  url: string,
  init: { method?: string; headers?: Record<string, string>; signal?: AbortSignal } = {},
): Promise<HttpResponse> {
  const { signal } = init
  if (signal?.aborted) throw FETCH_CANCELLED
  const rid = await invoke<number>('plugin:http|fetch', { url, method: init.method ?? 'GET', headers: init.headers ?? {} })
  const cancel = () => {
    invoke('plugin:http|fetch_cancel', { rid }).catch(() => {})
  }
  signal?.addEventListener('abort', cancel)
  try {
    if (signal?.aborted) {
      cancel()
      throw FETCH_CANCELLED
    }
    const head = await invoke<FetchHead>('plugin:http|fetch_send', { rid })
    const body = await invoke<string>('plugin:http|fetch_read_body', { rid })
    if (signal?.aborted) throw FETCH_CANCELLED
    return {
      status: head.status,
      ok: head.status >= 200 && head.status <= 299,
      url: head.url,
      headers: head.headers,
      text: async () => body,
      json: async () => JSON.parse(body) as unknown,
    }
  } finally {
    signal?.removeEventListener('abort', cancel)
  }
}

// ---- network interfaces and scan range ----

// One IPv4 address of a usable local interface, all fields dotted quads but the name.
export interface NetworkInterface {
  name: string
  address: string
  netmask: string
  range_start: string
  range_end: string
}

export const listNetworkInterfaces = () => invoke<NetworkInterface[]>('list_interfaces')
// null while no range is set.
export const getScanRange = () => invoke<[string, string] | null>('get_scan_range')
// Resolves once the native side has stored the range; rejects with its refusal text.
export const setScanRange = (from: string, to: string) => invoke<null>('set_scan_range', { from, to })

// ---- updater and process ----

// What the updater reports while it downloads; the page does not show it.
type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

// Resolves only once the offered update was downloaded, verified and installed; rejects
// with the step that failed. The update must come from `updaterCheck` of this page.
export async function downloadAndInstall(update: UpdateInfo, onEvent: (event: DownloadEvent) => void = () => {}): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent)
  try {
    await invoke<null>('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel })
  } finally {
    channel.close()
  }
}

// Restarts the application into the installed executable.
export const relaunch = () => invoke<null>('plugin:process|restart')

// An ordinary close request for the window `label`, through the application's own command.
export const closeWindowByLabel = (label: string) => invoke<null>('close_window', { label })

// ---- device list view ----

// "stable", "testing", "unstable", another update host's name, or "" without an endpoint.
export const getUpdateChannel = () => invoke<string>('get_update_channel')
