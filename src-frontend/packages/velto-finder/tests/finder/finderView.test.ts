import { mount } from '@vue/test-utils'
import type { VueWrapper } from '@vue/test-utils'
import FloatingVue from 'floating-vue'
import PrimeVue from 'primevue/config'
import { nextTick } from 'vue'
import { createI18n } from 'vue-i18n'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import deDE from '../../locales/de-DE.json'
import enUS from '../../locales/en-US.json'
import * as bridge from '../../src/bridge'
import type { HttpResponse } from '../../src/bridge'
import FinderView from '../../src/views/finder/index.vue'
import { settle } from '../fakeNative'
import { DeviceNative } from './deviceNative'

vi.mock('../../src/bridge', async (original) => ({ ...(await original<typeof import('../../src/bridge')>()), fetch: vi.fn() }))

let native: DeviceNative
let wrapper: VueWrapper | null = null
let consoleError: ReturnType<typeof vi.spyOn>
let bookmarks: unknown

interface Txt {
  [key: string]: string
}

const service = (n: number, txt: Txt = {}, name = `kiv-${n}`) => ({
  id: `${name}._kiv._tcp.local.`,
  name,
  port: 49502,
  txt_records: {
    device_id: `D-${n}`,
    channel: 'stable',
    platform_ver: `1.${n}.0`,
    model: `K${n}`,
    lifecycle: 'ready',
    health: 'healthy',
    if0_ipv4: `192.0.2.${n}`,
    if0_mac: `02:00:00:00:00:0${n}`,
    ...txt,
  },
})

const stored = (n: number) => ({
  deviceId: `D-${n}`,
  serverName: `kiv-${n}`,
  addresses: [{ ipV4: `192.0.2.${n}`, mac: `02:00:00:00:00:0${n}` }],
  version: `1.${n}.0`,
  channel: 'stable',
  modelName: `K${n}`,
  platform: '',
  port: 49502,
})

function setPlatform(platform: string) {
  ;(window as unknown as { __VELTO__: { label: string; platform: string } }).__VELTO__ = { label: 'main', platform }
}

function preferReducedMotion(reduce: boolean) {
  const query = (media: string) => ({
    media,
    matches: reduce && media.includes('prefers-reduced-motion'),
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  })
  vi.spyOn(window, 'matchMedia').mockImplementation(query as unknown as typeof window.matchMedia)
}

async function mountView(locale = 'en-US') {
  const i18n = createI18n({ legacy: false, locale, missingWarn: false, fallbackWarn: false, messages: { 'en-US': enUS, 'de-DE': deDE } })
  wrapper = mount(FinderView, {
    attachTo: document.body,
    // Real transitions: a select tells of its closing as its overlay leaves.
    global: { plugins: [[PrimeVue, { theme: 'none' }], i18n, FloatingVue], stubs: { transition: false } },
  })
  await settle()
  return wrapper
}

// Streams the services into the view and lets the first three seconds pass.
async function stream(...services: ReturnType<typeof service>[]) {
  for (const record of services) native.send({ type: 'upsert', generation: 0, service: record })
  await vi.advanceTimersByTimeAsync(3000)
  await settle()
}

const view = () => wrapper!
const bodyRows = () => [...document.querySelectorAll<HTMLTableRowElement>('.finder-table tbody.p-datatable-tbody > tr')].filter((tr) => tr.querySelector('[data-row-key]'))
const names = () => bodyRows().map((tr) => tr.querySelector('td:nth-child(2)')!.textContent!.trim())
const selectedNames = () => bodyRows().filter((tr) => tr.classList.contains('p-datatable-row-selected')).map((tr) => tr.querySelector('td:nth-child(2)')!.textContent!.trim())
const emptyText = () => [...(document.querySelector('.finder-empty')?.children ?? [])].map((part) => part.textContent).join(' | ')
const countText = () => document.querySelectorAll<HTMLElement>('.finder-footer-button')[1].textContent!.replace(/\s+/g, ' ').trim()
const refreshButton = () => document.querySelector<HTMLButtonElement>('[aria-label="Refresh"]')!
const connectButton = () => view().find('.a-primary-button').element as HTMLButtonElement
const opened = () => native.calls('plugin:opener|open_url').map((call) => call.args?.url)
const bookmarkWrites = () => native.calls('plugin:store|set').filter((call) => call.args?.key === 'finder.bookmarks').map((call) => call.args?.value)

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.activeElement ?? document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

async function search(text: string) {
  const input = document.getElementById('finder-search') as HTMLInputElement
  input.value = text
  input.dispatchEvent(new Event('input', { bubbles: true }))
  await vi.advanceTimersByTimeAsync(250)
  await settle()
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
  setPlatform('linux')
  bookmarks = undefined
  native = new DeviceNative()
  native
    .answer('get_update_channel', () => 'stable')
    .answer('plugin:store|load', () => 1)
    .answer('plugin:store|get', (args) => (args.key === 'finder.bookmarks' && bookmarks !== undefined ? { exists: true, value: bookmarks } : { exists: false, value: null }))
    .answer('plugin:window|get_all_windows', () => ['main'])
    .answer('plugin:window|scale_factor', () => 1)
    .answer('plugin:window|outer_position', () => ({ x: 0, y: 0 }))
    .answer('plugin:window|outer_size', () => ({ width: 800, height: 600 }))
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.mocked(bridge.fetch).mockRejectedValue(new Error('no release server here'))
  preferReducedMotion(true)
  // The table draws only the rows in sight: a page of its own with some room.
  Object.defineProperty(HTMLElement.prototype, 'offsetParent', { configurable: true, get: () => document.body })
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(600)
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(800)
  const computedStyle = globalThis.getComputedStyle
  vi.spyOn(globalThis, 'getComputedStyle').mockImplementation((element, pseudo) => {
    const style = computedStyle(element, pseudo)
    return new Proxy(style, {
      get(target, key) {
        const value = Reflect.get(target, key)
        if (typeof value === 'function') return value.bind(target)
        return typeof key === 'string' && key.startsWith('padding') && value === '' ? '0px' : value
      },
    })
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  native.dispose()
  Reflect.deleteProperty(HTMLElement.prototype, 'offsetParent')
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('toolbar', () => {
  it.each([
    ['linux', true],
    ['macos', false],
  ])('on %s the About button is there: %s', async (platform, shown) => {
    setPlatform(platform)
    await mountView()
    expect(view().find('[aria-label="About"]').exists()).toBe(shown)
  })

  it('Connect opens the selected device, and is off without a selection', async () => {
    await mountView()
    await stream(service(1))
    expect(connectButton().disabled).toBe(true)
    await view().find('.finder-table tbody tr').trigger('click')
    expect(connectButton().disabled).toBe(false)
    await view().find('.a-primary-button').trigger('click')
    await settle()
    expect(opened()).toEqual(['http://192.0.2.1:49502'])
  })

  it('refreshing shows the spinner; a sweep disables the button and the shortcut', async () => {
    await mountView()
    native.hold('refresh_devices')
    press('r', { ctrlKey: true })
    await settle()
    expect(native.calls('refresh_devices')).toHaveLength(1)
    expect(view().find('.finder-spinner').exists()).toBe(true)
    native.release('refresh_devices', 1)
    await vi.advanceTimersByTimeAsync(600)
    await settle()
    expect(view().find('.finder-spinner').exists()).toBe(false)

    native.emit('scan-started')
    await settle()
    expect((view().find('[aria-label="Refresh"]').element as HTMLButtonElement).disabled).toBe(true)
    expect(document.getElementById('finder-search')).toBeNull()
    for (const key of [{ key: 'F5' }, { key: 'R', ctrlKey: true }]) expect(press(key.key, key).defaultPrevented).toBe(true)
    await settle()
    expect(native.calls('refresh_devices')).toHaveLength(1)
  })

  it.each([
    ['button', () => refreshButton().click()],
    ['shortcut', () => press('r', { ctrlKey: true }, document.body)],
  ])('a refresh by the %s reads the release lists again before the list empties', async (_, refresh) => {
    const order: string[] = []
    vi.mocked(bridge.fetch).mockImplementation(async (url) => {
      order.push(`read ${String(url)}`)
      return { status: 200, json: async () => ({ versions: { '1.2.0': {} } }) } as HttpResponse
    })
    native.answer('refresh_devices', () => {
      order.push('refresh')
      return 1
    })
    await mountView()
    await stream(service(1, { platform: 'kiv-x86' }))
    expect(order).toEqual([expect.stringMatching(/^read https:\/\/.+\/kiv\/kiv-x86\/metadata\.json$/)])
    refresh()
    await settle()
    expect(order).toEqual([order[0], order[0], 'refresh'])
  })

  it('the sweep progress bar carries its numbers and its width', async () => {
    await mountView()
    native.emit('scan-started')
    native.emit('scan-progress', { done: 29, total: 200 })
    await settle()
    const bar = view().find('[role="progressbar"]')
    expect([bar.attributes('aria-valuenow'), bar.attributes('aria-valuemax')]).toEqual(['29', '200'])
    expect((bar.find('.finder-progress-fill').element as HTMLElement).style.width).toBe('15%')
  })

  it('a progress tick redraws the bar alone, never the view with its table', async () => {
    await mountView()
    await stream(service(1), service(2))
    native.emit('scan-started')
    await settle()
    let viewUpdates = 0
    // The view's own updated hooks (Vue keeps them under "u").
    const hooks = view().vm.$ as unknown as { u: (() => void)[] | null }
    hooks.u = [...(hooks.u ?? []), () => viewUpdates++]
    for (let done = 1; done <= 20; done++) {
      native.emit('scan-progress', { done, total: 40 })
      await settle()
    }
    expect(view().find('[role="progressbar"]').attributes('aria-valuenow')).toBe('20')
    expect(viewUpdates).toBe(0)
    // The probe itself must see a render: a new device does change what the view shows.
    await stream(service(3))
    expect(viewUpdates).toBeGreaterThan(0)
  })
})

describe('the empty table', () => {
  it('reads loading while the list settles, then shows the not-found picture with the range', async () => {
    native.answer('get_scan_range', () => ['198.51.100.1', '198.51.100.20'])
    await mountView()
    expect(emptyText()).toBe('Loading...')
    await vi.advanceTimersByTimeAsync(3000)
    await settle()
    expect(document.querySelector('.finder-empty img')?.getAttribute('alt')).toBe('Not Found')
    expect(emptyText()).toBe(' | VELTO Device Not Found on Local Network. | 198.51.100.1 – 198.51.100.20')
    expect(countText()).toBe('0 devices')
  })

  // Each start of settling gives three seconds more; the later starts come 2 s after mount,
  // while the first three seconds still run.
  it.each([
    ['the view mounts', 0, () => {}],
    ['the refresh button is pressed', 2000, () => refreshButton().click()],
    ['the refresh shortcut is pressed', 2000, () => press('F5', {}, document.body)],
    ['a sweep starts', 2000, () => native.emit('scan-started')],
  ])('after %s, offline bookmarks stay hidden and the table reads loading for 3 s', async (_, at, start) => {
    bookmarks = [stored(9)]
    native.answer('refresh_devices', 1)
    await mountView()
    await vi.advanceTimersByTimeAsync(at)
    start()
    await vi.advanceTimersByTimeAsync(2999)
    await settle()
    expect(names()).toEqual([])
    expect(emptyText()).toBe('Loading...')
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(names()).toEqual(['kiv-9'])
  })

  it('says that a search found nothing, and counts 0', async () => {
    await mountView()
    await stream(service(1))
    await search('nothing like it')
    expect(emptyText()).toBe('No results found')
    expect(countText()).toBe('0 devices')
  })
})

describe('rows', () => {
  it('the count ignores offline bookmarks and counts only matching rows, in the language of the page', async () => {
    bookmarks = [stored(9)]
    await mountView('de-DE')
    await stream(service(1), service(2), service(3, {}, 'lab'))
    expect(names()).toEqual(['kiv-9', 'kiv-1', 'kiv-2', 'lab'])
    expect(bodyRows()[0].classList).toContain('finder-row--offline')
    expect(countText()).toBe('3 Geräte')
    await search('kiv')
    expect(countText()).toBe('2 Geräte')
    await search('lab')
    expect(countText()).toBe('1 Gerät')
  })

  it('a search that leaves out the selected row clears the selection', async () => {
    await mountView()
    await stream(service(1), service(2))
    await view().findAll('.finder-table tbody tr')[1].trigger('click')
    expect(selectedNames()).toEqual(['kiv-2'])
    await search('kiv-1')
    await search('')
    expect(selectedNames()).toEqual([])
    expect(connectButton().disabled).toBe(true)
  })

  it('a click on the selected row clears the selection, a click on its address only selects', async () => {
    await mountView()
    await stream(service(1, { if1_ipv4: '198.51.100.7', if1_mac: '02:00:00:00:01:07' }), service(2))
    const click = async (row: number, cell: string) => {
      bodyRows()[row].querySelector<HTMLElement>(cell)!.click()
      await settle()
      return selectedNames()
    }
    expect(await click(1, '.finder-cut')).toEqual(['kiv-2'])
    expect(await click(1, '.finder-mac')).toEqual([])
    for (const [row, name] of [[0, 'kiv-1'], [1, 'kiv-2']] as const) {
      expect(await click(row, '.finder-address')).toEqual([name])
      expect(await click(row, '.finder-address')).toEqual([name])
    }
  })

  it('an offline row can be selected but not connected', async () => {
    bookmarks = [stored(9)]
    await mountView()
    await stream(service(1))
    const offline = bodyRows()[0]
    offline.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(selectedNames()).toEqual(['kiv-9'])
    expect(connectButton().disabled).toBe(true)
    press('Enter', {}, document.body)
    offline.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await settle()
    expect(opened()).toEqual([])
  })

  it.each([
    ['every row stable: no channel icons', ['stable', 'stable'], []],
    ['one row without a channel: icons on every row', ['stable', ''], ['stable', null]],
  ])('%s', async (_, channels, labels) => {
    await mountView()
    await stream(...channels.map((channel, i) => service(i + 1, { channel })))
    expect([...document.querySelectorAll('.finder-channel-icon')].map((icon) => icon.getAttribute('aria-label'))).toEqual(labels)
  })

  it('a newer firmware release shows its hint beside the version, never on an offline row', async () => {
    vi.mocked(bridge.fetch).mockResolvedValue({ status: 200, json: async () => ({ versions: { '1.2.0': {} } }) } as HttpResponse)
    bookmarks = [{ ...stored(9), platform: 'kiv-x86', version: '1.0.0' }]
    await mountView()
    await stream(service(1, { platform: 'kiv-x86' }), service(2, { platform: 'kiv-x86' }))
    const hints = [...document.querySelectorAll('.finder-firmware-hint')]
    expect(hints.map((hint) => [hint.closest('tr')!.querySelector('td:nth-child(2)')!.textContent!.trim(), hint.getAttribute('aria-label')])).toEqual([
      ['kiv-1', '↑ 1.2.0'],
    ])
  })

  it.each([
    ['an address is chosen', () => document.querySelectorAll('.p-select-option')[1].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))],
    ['Escape is pressed', () => press('Escape', { code: 'Escape' })],
  ])('when the address drop-down closes because %s, the arrows move through the table again', async (_, close) => {
    await mountView()
    await stream(service(1, { if1_ipv4: '198.51.100.7', if1_mac: '02:00:00:00:01:07' }), service(2))
    const select = document.querySelector<HTMLElement>('.finder-address')!
    select.click()
    await settle()
    expect(document.querySelectorAll('.p-select-option')).toHaveLength(2)
    expect(select.contains(document.activeElement)).toBe(true)
    close()
    await vi.advanceTimersByTimeAsync(100)
    await settle()
    expect(document.querySelectorAll('.p-select-option')).toHaveLength(0)
    expect(select.contains(document.activeElement)).toBe(false)
    expect(press('ArrowDown').defaultPrevented).toBe(true)
    await settle()
    expect(selectedNames()).toEqual(['kiv-2'])
  })

  it('a second address can be chosen; one address or none is plain text', async () => {
    await mountView()
    await stream(
      service(1, { if1_ipv4: '198.51.100.7', if1_mac: '02:00:00:00:01:07' }),
      service(2),
      service(3, { if0_ipv4: '', if0_mac: '' }),
    )
    const selects = document.querySelectorAll('.finder-address')
    expect([...selects].map((select) => select.classList.contains('finder-address--plain'))).toEqual([false, true, true])
    const cells = (i: number) => [...bodyRows()[i].cells].slice(2, 4).map((cell) => cell.textContent!.trim())
    expect(cells(2)).toEqual(['-', '-'])
    expect(cells(1)).toEqual(['192.0.2.2', '02:00:00:00:00:02'])
    const choose = view().findAllComponents({ name: 'Select' })[0]
    choose.vm.$emit('update:modelValue', 1)
    await settle()
    expect(cells(0)).toEqual(['198.51.100.7', '02:00:00:00:01:07'])
    bodyRows()[0].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await settle()
    expect(opened()).toEqual(['http://198.51.100.7:49502'])
  })
})

describe('keyboard', () => {
  async function threeRows() {
    await mountView()
    await stream(service(1), service(2), service(3))
  }

  it.each([
    [['ArrowDown'], ['kiv-1']],
    [['ArrowUp'], ['kiv-1']],
    [['ArrowDown', 'ArrowUp'], ['kiv-1']],
    [['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], ['kiv-3']],
    [['End'], ['kiv-3']],
    [['End', 'Home'], ['kiv-1']],
    [['ArrowDown', 'Escape'], []],
  ])('%j selects %j', async (keys, selected) => {
    await threeRows()
    for (const key of keys) {
      expect(press(key).defaultPrevented).toBe(true)
      await settle()
    }
    expect(selectedNames()).toEqual(selected)
  })

  it('End reaches the last row when the table has not drawn it yet', async () => {
    await mountView()
    await stream(...Array.from({ length: 60 }, (_, i) => service(i + 10, {}, `kiv-${String(i).padStart(2, '0')}`)))
    expect(bodyRows().length).toBeLessThan(60)
    press('End')
    await vi.advanceTimersByTimeAsync(500)
    // The table was asked to scroll there (this page draws nothing on scrolling).
    expect(document.querySelector<HTMLElement>('.p-virtualscroller')!.scrollTop).toBeGreaterThan(0)
    press('Enter', {}, document.body)
    await settle()
    expect(opened()).toEqual(['http://192.0.2.69:49502'])
  })

  it('moving focuses the row; Escape takes the focus away', async () => {
    await threeRows()
    press('End')
    await settle()
    expect(document.activeElement).toBe(bodyRows()[2])
    press('Escape')
    await settle()
    expect(document.activeElement).not.toBe(bodyRows()[2])
    expect(press('Escape').defaultPrevented).toBe(false)
  })

  it('Enter connects the selected row', async () => {
    await threeRows()
    press('ArrowDown')
    press('ArrowDown')
    await settle()
    press('Enter')
    await settle()
    expect(opened()).toEqual(['http://192.0.2.2:49502'])
  })

  it('in the search box the arrows stay with the box, Ctrl+B still bookmarks', async () => {
    await threeRows()
    press('ArrowDown', {}, document.body)
    await settle()
    const box = document.getElementById('finder-search') as HTMLInputElement
    box.focus()
    expect(press('ArrowDown').defaultPrevented).toBe(false)
    expect(press('Enter').defaultPrevented).toBe(false)
    await settle()
    expect(selectedNames()).toEqual(['kiv-1'])
    expect(press('b', { ctrlKey: true }).defaultPrevented).toBe(true)
    await settle()
    expect(bookmarkWrites()).toEqual([[stored(1)]])
  })

  it('on a star, Space and Enter press the star rather than the table keys', async () => {
    await threeRows()
    const star = bodyRows()[1].querySelector<HTMLButtonElement>('.finder-star')!
    star.focus()
    expect(press(' ').defaultPrevented).toBe(false)
    expect(press('Enter').defaultPrevented).toBe(false)
    star.click()
    await settle()
    expect(names()).toEqual(['kiv-2', 'kiv-1', 'kiv-3'])
    expect(selectedNames()).toEqual(['kiv-2'])
    expect(document.activeElement).toBe(bodyRows()[0])
    expect(bodyRows()[0].querySelector('.finder-star')!.getAttribute('aria-pressed')).toBe('true')
  })

  it('pressing the mouse on a star leaves the focus where it was', async () => {
    await threeRows()
    press('End')
    await settle()
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    bodyRows()[0].querySelector('.finder-star')!.dispatchEvent(down)
    expect(down.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(bodyRows()[2])
  })

  it('on a sortable header, Space is the header\'s, the arrows the table\'s', async () => {
    await threeRows()
    const header = document.querySelector<HTMLElement>('th[data-p-sortable-column="true"]')!
    header.tabIndex = 0
    header.focus()
    expect(press(' ').defaultPrevented).toBe(false)
    expect(press('ArrowDown').defaultPrevented).toBe(true)
    await settle()
    expect(selectedNames()).toEqual(['kiv-1'])
  })

  it('Space bookmarks the selected row once per press, the bookmarked rows first', async () => {
    await threeRows()
    press('End')
    await settle()
    press(' ', { repeat: true })
    await settle()
    expect(bookmarkWrites()).toEqual([])
    press(' ')
    await settle()
    expect(names()).toEqual(['kiv-3', 'kiv-1', 'kiv-2'])
    expect(bookmarkWrites()).toEqual([[stored(3)]])
  })
})

describe('bookmark move', () => {
  it('with motion allowed, the rows that moved glide from their old places', async () => {
    preferReducedMotion(false)
    const animations: { element: Element; offset: string }[] = []
    const animate = vi.fn(function (this: Element, keyframes: Keyframe[]) {
      animations.push({ element: this, offset: String(keyframes[0].transform) })
      const animation = new EventTarget() as unknown as Animation
      Object.assign(animation, { finish: () => animation.dispatchEvent(new Event('finish')) })
      return animation
    })
    Element.prototype.animate = animate as unknown as Element['animate']
    // Rows 36 px apart, in the order they are drawn.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const index = this instanceof HTMLTableRowElement ? bodyRows().indexOf(this) : -1
      return new DOMRect(0, index < 0 ? 0 : 36 * index, 100, 36)
    })
    await mountView()
    await stream(service(1), service(2), service(3))
    bodyRows()[2].querySelector<HTMLButtonElement>('.finder-star')!.click()
    await settle()
    expect(names()).toEqual(['kiv-3', 'kiv-1', 'kiv-2'])
    const copy = document.querySelector('table[data-move-copy]')
    expect(copy).not.toBeNull()
    expect(animations.map(({ element, offset }) => [element === copy ? 'copy' : (element as HTMLTableRowElement).cells[1].textContent!.trim(), offset])).toEqual([
      ['copy', 'translateY(72px)'],
      ['kiv-1', 'translateY(-36px)'],
      ['kiv-2', 'translateY(-36px)'],
    ])
    expect(bodyRows()[0].style.visibility).toBe('hidden')
    ;(animate.mock.results[0].value as Animation).finish()
    expect(document.querySelector('table[data-move-copy]')).toBeNull()
    expect(bodyRows()[0].style.visibility).toBe('')
    delete (Element.prototype as Partial<Element>).animate
  })

  it('a star takes no click while rows glide, nor the second click of a double click', async () => {
    preferReducedMotion(false)
    const animations: Animation[] = []
    Element.prototype.animate = vi.fn(() => {
      const animation = new EventTarget() as unknown as Animation
      Object.assign(animation, {
        playState: 'running',
        finish: () => {
          Object.assign(animation, { playState: 'finished' })
          animation.dispatchEvent(new Event('finish'))
        },
      })
      animations.push(animation)
      return animation
    }) as unknown as Element['animate']
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const index = this instanceof HTMLTableRowElement ? bodyRows().indexOf(this) : -1
      return new DOMRect(0, index < 0 ? 0 : 36 * index, 100, 36)
    })
    const clickStar = async (row: number, detail = 1) => {
      bodyRows()[row].querySelector('.finder-star')!.dispatchEvent(new MouseEvent('click', { bubbles: true, detail }))
      await settle()
    }
    const pressed = () => bodyRows().map((row) => row.querySelector('.finder-star')!.getAttribute('aria-pressed'))
    await mountView()
    await stream(service(1), service(2), service(3))

    await clickStar(2)
    expect(names()).toEqual(['kiv-3', 'kiv-1', 'kiv-2'])
    await clickStar(2)
    await clickStar(1, 2)
    expect(pressed()).toEqual(['true', 'false', 'false'])

    for (const animation of animations) animation.finish()
    await clickStar(1, 2)
    expect(pressed()).toEqual(['true', 'false', 'false'])
    await clickStar(2)
    expect(names()).toEqual(['kiv-2', 'kiv-3', 'kiv-1'])
    expect(pressed()).toEqual(['true', 'true', 'false'])
    delete (Element.prototype as Partial<Element>).animate
  })

  it('with reduced motion, the order changes without animation', async () => {
    const animate = vi.fn()
    Element.prototype.animate = animate
    await mountView()
    await stream(service(1), service(2))
    bodyRows()[1].querySelector<HTMLButtonElement>('.finder-star')!.click()
    await settle()
    expect(names()).toEqual(['kiv-2', 'kiv-1'])
    expect(animate).not.toHaveBeenCalled()
    delete (Element.prototype as Partial<Element>).animate
  })
})

describe('tooltips', () => {
  it('a cell shows its tooltip on hover, a text only while it is cut off', async () => {
    await mountView()
    await stream(service(1))
    const tip = async (element: Element) => {
      element.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
      await vi.advanceTimersByTimeAsync(500)
      const shown = [...document.querySelectorAll('.v-popper__popper--shown')].map((popper) => popper.textContent!.trim())
      element.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }))
      await vi.advanceTimersByTimeAsync(500)
      return shown
    }
    expect(await tip(document.querySelector('.finder-status')!)).toEqual(['Device is running normally'])
    const name = document.querySelector<HTMLElement>('.finder-cut')!
    expect(await tip(name)).toEqual([])
    vi.spyOn(name, 'scrollWidth', 'get').mockReturnValue(2000)
    expect(await tip(name)).toEqual(['kiv-1'])
  })
})

describe('footer', () => {
  it('a Ctrl-click on the count shows the update channel, a second one hides it, a plain click does nothing', async () => {
    await mountView()
    const count = document.querySelectorAll<HTMLElement>('.finder-footer-button')[1]
    count.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await nextTick()
    expect(countText()).toBe('0 devices')
    count.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }))
    await nextTick()
    expect(countText()).toBe('0 devices (channel: stable)')
    count.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }))
    await nextTick()
    expect(countText()).toBe('0 devices')
  })

  it('the range button names the range, or the scanner without one', async () => {
    await mountView()
    const range = () => document.querySelector('.finder-footer-button')!.textContent!.trim()
    expect(range()).toBe('Network Scanner')
    native.answer('get_scan_range', () => ['203.0.113.1', '203.0.113.9'])
    native.emit('scan-range-changed')
    await settle()
    expect(range()).toBe('203.0.113.1 – 203.0.113.9')
  })
})

describe('the update check at mount', () => {
  const created = () => native.calls('plugin:webview|create_webview_window').map((call) => call.args?.url)

  it('opens the update window with an offered update, after reading the channel', async () => {
    native.answer('plugin:updater|check', () => ({ version: '1.0.5', body: 'https://example.com/notes' }))
    await mountView()
    expect(created()).toEqual(['#/update?version=1.0.5&note=https://example.com/notes'])
    const order = native.sent.map((call) => call.cmd)
    expect(order.indexOf('get_update_channel')).toBeLessThan(order.indexOf('plugin:updater|check'))
  })

  it('opens nothing without an update', async () => {
    native.answer('plugin:updater|check', () => null)
    await mountView()
    expect(created()).toEqual([])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it('only writes to the console when the check fails, and an unreadable channel is empty', async () => {
    native
      .answer('plugin:updater|check', () => {
        throw 'no network'
      })
      .answer('get_update_channel', () => {
        throw 'no endpoint'
      })
    await mountView()
    expect(created()).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('Failed to check for updates:', 'no network')
    const count = document.querySelectorAll<HTMLElement>('.finder-footer-button')[1]
    count.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }))
    await nextTick()
    expect(countText()).toBe('0 devices (channel: )')
  })
})
