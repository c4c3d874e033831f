import { afterEach, describe, expect, it, vi } from 'vitest'
import { setupAppMenu } from '../../src/shell/appMenu'
import { isLinux, isMacOS } from '../../src/shell/platform'
import { setTranslator } from '../../src/shell/translate'
import { isLeftClickUp, setupTrayIcon } from '../../src/shell/tray'
import { FakeNative, settle } from '../fakeNative'

const EN: Record<string, string> = {
  show: 'Show',
  '_scan.quit': 'Quit VELTO Finder',
  '_about.title': 'About',
  '_update.check': 'Check for update',
  '_scan.title': 'Network Scanner',
}
setTranslator((key) => EN[key] ?? key)

let native: FakeNative

function page(label: string, platform: string | null) {
  native = new FakeNative({ label, platform })
  native
    .answer('plugin:window|get_all_windows', ['main'])
    .answer('plugin:tray|get_by_id', null)
    .answer('plugin:menu|new', 10)
    .answer('plugin:app|default_window_icon', 1)
    .answer('plugin:tray|new', 20)
    .answer('plugin:menu|create_default', 30)
    .answer('plugin:menu|items', [{ rid: 31, id: 'app', kind: 'Submenu' }])
}

afterEach(() => {
  native.dispose()
  vi.restoreAllMocks()
})

type Item = { id: string; text: string; accelerator?: string; handler?: { __channel__: number } }
const trayItems = () => (native.argsOf('plugin:menu|new')[0].items as Item[])

describe('platform checks', () => {
  it.each([
    ['linux', false, true],
    ['macos', true, false],
    ['windows', false, false],
    [null, false, false],
  ])('platform %s: macOS %s, Linux %s', (platform, mac, linux) => {
    native = new FakeNative({ platform })
    expect([isMacOS(), isLinux()]).toEqual([mac, linux])
  })
})

describe('setupTrayIcon', () => {
  it('builds the menu, fetches the icon, then makes the tray icon', async () => {
    page('main', 'linux')
    await setupTrayIcon()
    expect(native.commands()).toEqual(['plugin:tray|get_by_id', 'plugin:menu|new', 'plugin:app|default_window_icon', 'plugin:tray|new'])
    expect(native.argsOf('plugin:tray|get_by_id')).toEqual([{ id: 'main' }])
    expect(native.argsOf('plugin:tray|new')).toEqual([
      { id: 'main', icon: 1, tooltip: 'VELTO Finder', menu: 10, showMenuOnLeftClick: false, handler: { __channel__: expect.any(Number) } },
    ])
  })

  it.each([
    ['linux', [['show', 'Show', undefined], ['quit', 'Quit VELTO Finder', undefined]]],
    ['macos', [['quit', 'Quit VELTO Finder', 'Cmd+Q']]],
  ])('on %s the menu holds %j', async (platform, expected) => {
    page('main', platform)
    await setupTrayIcon()
    expect(trayItems().map((item) => [item.id, item.text, item.accelerator])).toEqual(expected)
    expect(trayItems().find((item) => item.id === 'quit')?.handler).toBeUndefined()
  })

  it('shows the main window from the Show item', async () => {
    page('main', 'linux')
    await setupTrayIcon()
    const show = trayItems()[0].handler!.__channel__
    native.sent.length = 0
    native.channel(show, 'show')
    await settle()
    expect(native.commands()).toContain('plugin:window|show')
  })

  it('finds the icon another page made and makes no second one', async () => {
    page('scan', 'linux')
    native.answer('plugin:tray|get_by_id', 20)
    await setupTrayIcon()
    expect(native.commands()).toEqual(['plugin:tray|get_by_id'])
  })

  it('makes the tray icon without an icon when the shell has none', async () => {
    page('main', 'linux')
    native.answer('plugin:app|default_window_icon', null)
    await setupTrayIcon()
    expect(native.argsOf('plugin:tray|new')[0]).not.toHaveProperty('icon')
  })

  it('shows the main window only on a left click release', async () => {
    page('main', 'linux')
    await setupTrayIcon()
    const channel = (native.argsOf('plugin:tray|new')[0].handler as { __channel__: number }).__channel__
    native.sent.length = 0
    for (const event of [
      { type: 'Click', button: 'Left', buttonState: 'Down' },
      { type: 'Click', button: 'Right', buttonState: 'Up' },
      { type: 'DoubleClick', button: 'Left', buttonState: 'Up' },
      { type: 'Enter' },
    ])
      native.channel(channel, event)
    await settle()
    expect(native.commands()).toEqual([])
    native.channel(channel, { type: 'Click', button: 'Left', buttonState: 'Up' })
    await settle()
    expect(native.commands()).toContain('plugin:window|set_focus')
  })

  it.each([
    [{ type: 'Click', button: 'Left', buttonState: 'Up' }, true],
    [{ type: 'Click', button: 'Left', buttonState: 'Down' }, false],
    [null, false],
    ['Click', false],
  ])('isLeftClickUp(%j) is %s', (event, expected) => {
    expect(isLeftClickUp(event)).toBe(expected)
  })
})

describe('setupAppMenu', () => {
  it.each([
    ['linux', 'main'],
    ['macos', 'about'],
    [null, 'main'],
  ])('does nothing on %s in window %s', async (platform, label) => {
    page(label, platform)
    await setupAppMenu()
    expect(native.sent).toEqual([])
  })

  it('puts its three items at the top of the application submenu on macOS', async () => {
    page('main', 'macos')
    let rid = 40
    native.answer('plugin:menu|new', () => rid++)
    await setupAppMenu()
    expect(native.commands()).toEqual([
      'plugin:menu|create_default',
      'plugin:menu|items',
      'plugin:menu|new',
      'plugin:menu|new',
      'plugin:menu|new',
      'plugin:menu|remove_at',
      'plugin:menu|insert',
      'plugin:menu|insert',
      'plugin:menu|insert',
      'plugin:menu|set_as_app_menu',
      'plugin:event|listen',
    ])
    expect(native.argsOf('plugin:menu|items')).toEqual([{ rid: 30 }])
    expect(native.argsOf('plugin:menu|new')).toEqual([
      { kind: 'item', id: 'about', text: 'About VELTO Finder' },
      { kind: 'item', id: 'check-for-update', text: 'Check for update' },
      { kind: 'item', id: 'scan', text: 'Network Scanner' },
    ])
    expect(native.argsOf('plugin:menu|remove_at')).toEqual([{ rid: 31, position: 0 }])
    expect(native.argsOf('plugin:menu|insert')).toEqual([
      { rid: 31, items: [40], position: 0 },
      { rid: 31, items: [41], position: 1 },
      { rid: 31, items: [42], position: 2 },
    ])
    expect(native.argsOf('plugin:menu|set_as_app_menu')).toEqual([{ rid: 30 }])
    expect(native.argsOf('plugin:event|listen')).toEqual([{ event: 'menu-item-click', target: 'any' }])
  })

  it.each([
    ['about', ['#/about']],
    ['scan', ['#/scan']],
    ['check-for-update', ['#/update?failed=1']],
    ['quit', []],
    ['About', []],
  ])('answers the menu click %s', async (id, opened) => {
    page('main', 'macos')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    native.refuse('plugin:updater|check', 'plugin updater not found')
    await setupAppMenu()
    native.emit('menu-item-click', id)
    await settle()
    expect(native.argsOf('plugin:webview|create_webview_window').map((args) => args.url)).toEqual(opened)
  })
})
