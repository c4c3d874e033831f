import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTranslator } from '../../src/shell/translate'
import {
  centeredOverCurrentWindow,
  checkForUpdates,
  closeCurrentWindow,
  openAboutWindow,
  openChildWindow,
  openScanWindow,
  openUpdateWindow,
  setDockVisible,
  showMainWindow,
} from '../../src/shell/windows'
import { centeredPosition } from '../../src/shell/geometry'
import { FakeNative, settle } from '../fakeNative'

const EN: Record<string, string> = {
  '_about.title': 'About',
  '_scan.title': 'Network Scanner',
  '_update.versionAvailable': 'New Version Available',
}

let native: FakeNative
let consoleError: ReturnType<typeof vi.spyOn>

// The asking window: an 800 x 600 frame at (100, 100) in logical units.
function frame(scale: number, x = 100, y = 100, width = 800, height = 600) {
  native
    .answer('plugin:window|scale_factor', scale)
    .answer('plugin:window|outer_position', { x: x * scale, y: y * scale })
    .answer('plugin:window|outer_size', { width: width * scale, height: height * scale })
}

beforeEach(() => {
  native = new FakeNative({ label: 'main' })
  native.answer('plugin:window|get_all_windows', ['main'])
  frame(1)
  setTranslator((key) => EN[key] ?? key)
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  native.dispose()
  vi.restoreAllMocks()
})

describe('centeredPosition', () => {
  it.each([
    // frame (physical), scale, size → position
    [{ x: 100, y: 100, width: 800, height: 600 }, 1, [400, 238], { x: 300, y: 281 }],
    [{ x: 200, y: 200, width: 1600, height: 1200 }, 2, [400, 238], { x: 300, y: 281 }],
    [{ x: 100, y: 100, width: 800, height: 601 }, 1, [400, 238], { x: 300, y: 282 }],
    [{ x: 0, y: 0, width: 801, height: 600 }, 1, [400, 200], { x: 201, y: 200 }],
    // Halves go upwards on both sides of zero.
    [{ x: -100, y: 0, width: 1, height: 2 }, 1, [2, 1], { x: -100, y: 1 }],
    [{ x: 0, y: 0, width: 300, height: 200 }, 1, [700, 242], { x: -200, y: -21 }],
  ])('%o at scale %d for %o gives %o', (rect, scale, [width, height], expected) => {
    expect(centeredPosition(rect, scale, width, height)).toEqual(expected)
  })
})

describe('centeredOverCurrentWindow', () => {
  it.each([1, 2])('reads the asking window at scale %d and answers in logical units', async (scale) => {
    frame(scale)
    await expect(centeredOverCurrentWindow(400, 238)).resolves.toEqual({ x: 300, y: 281 })
    expect(native.argsOf('plugin:window|outer_size')).toEqual([{ label: 'main' }])
  })
})

describe('openChildWindow', () => {
  const options = { route: { name: 'about' as const }, title: 'About VELTO Finder', width: 400, height: 238, minimizable: false }

  it('creates a missing window centred over the asking one, not resizable', async () => {
    await openChildWindow('about', options)
    await settle()
    expect(native.argsOf('plugin:webview|create_webview_window')).toEqual([
      { label: 'about', url: '#/about', title: 'About VELTO Finder', width: 400, height: 238, minimizable: false, resizable: false, x: 300, y: 281 },
    ])
    expect(native.commands()).not.toContain('plugin:event|emit_to')
  })

  it('leaves out minimizable when not given', async () => {
    await openChildWindow('update', { route: { name: 'update' }, title: '', width: 400, height: 200 })
    expect(native.argsOf('plugin:webview|create_webview_window')[0]).not.toHaveProperty('minimizable')
  })

  it('brings an open window forward: navigate event, unminimize when minimized, then focus', async () => {
    native.answer('plugin:window|get_all_windows', ['about', 'main']).answer('plugin:window|is_minimized', true)
    await openChildWindow('about', { ...options, route: { name: 'about', query: { a: '1' } } })
    expect(native.commands()).toEqual([
      'plugin:window|get_all_windows',
      'plugin:event|emit_to',
      'plugin:window|is_minimized',
      'plugin:window|unminimize',
      'plugin:window|set_focus',
    ])
    expect(native.argsOf('plugin:event|emit_to')).toEqual([{ target: 'about', event: 'child-window-navigate', payload: '/about?a=1' }])
    expect(native.argsOf('plugin:window|set_focus')).toEqual([{ label: 'about' }])
  })

  it('does not unminimize a window that is not minimized', async () => {
    native.answer('plugin:window|get_all_windows', ['scan', 'main']).answer('plugin:window|is_minimized', false)
    await openScanWindow()
    expect(native.commands()).not.toContain('plugin:window|unminimize')
    expect(native.commands().at(-1)).toBe('plugin:window|set_focus')
  })

  it('reports a refused creation on the console and goes on', async () => {
    native.refuse('plugin:webview|create_webview_window', 'a webview with label `about` already exists')
    await expect(openChildWindow('about', options)).resolves.toBeUndefined()
    await settle()
    expect(consoleError).toHaveBeenCalledWith('Failed to create about window:', 'a webview with label `about` already exists')
  })

  it('lets failures while bringing a window forward reach the caller', async () => {
    native.answer('plugin:window|get_all_windows', ['about', 'main']).refuse('plugin:window|set_focus', 'gone')
    await expect(openChildWindow('about', options)).rejects.toBe('gone')
    expect(consoleError).not.toHaveBeenCalled()
  })
})

describe('the three child windows', () => {
  it.each([
    [openAboutWindow, { label: 'about', url: '#/about', title: 'About VELTO Finder', width: 400, height: 238, minimizable: false }],
    [openScanWindow, { label: 'scan', url: '#/scan', title: 'Network Scanner', width: 700, height: 242, minimizable: false }],
    [() => openUpdateWindow(), { label: 'update', url: '#/update', title: '', width: 400, height: 200 }],
    [
      () => openUpdateWindow({ version: '1.2.0', note: 'Fixes & more', checkFailed: false }),
      { label: 'update', url: '#/update?version=1.2.0&note=Fixes+%26+more', title: 'New Version Available', width: 400, height: 200 },
    ],
    [() => openUpdateWindow({ checkFailed: true, version: '', note: null }), { label: 'update', url: '#/update?failed=1', title: '', width: 400, height: 200 }],
  ])('%# opens with its own options', async (open, expected) => {
    await open()
    expect(native.argsOf('plugin:webview|create_webview_window')).toEqual([expect.objectContaining({ ...expected, resizable: false })])
  })
})

describe('showMainWindow', () => {
  it('shows the dock icon, then shows, restores and focuses the main window', async () => {
    native.answer('plugin:window|is_minimized', true)
    await showMainWindow()
    expect(native.commands()).toEqual([
      'plugin:window|get_all_windows',
      'set_dock_visible',
      'plugin:window|show',
      'plugin:window|is_minimized',
      'plugin:window|unminimize',
      'plugin:window|set_focus',
    ])
    expect(native.argsOf('set_dock_visible')).toEqual([{ visible: true }])
    expect(native.argsOf('plugin:window|show')).toEqual([{ label: 'main' }])
  })

  it('does nothing without a main window', async () => {
    native.answer('plugin:window|get_all_windows', ['about'])
    await showMainWindow()
    expect(native.commands()).toEqual(['plugin:window|get_all_windows'])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['plugin:window|get_all_windows', ['plugin:window|get_all_windows']],
    ['plugin:window|show', ['plugin:window|get_all_windows', 'set_dock_visible', 'plugin:window|show']],
    ['plugin:window|is_minimized', ['plugin:window|get_all_windows', 'set_dock_visible', 'plugin:window|show', 'plugin:window|is_minimized']],
  ])('stops at a failing %s with the console line', async (failing, expected) => {
    native.refuse(failing, 'no display')
    await expect(showMainWindow()).resolves.toBeUndefined()
    expect(native.commands()).toEqual(expected)
    expect(consoleError).toHaveBeenCalledWith('Failed to show the main window:', 'no display')
  })

  it('goes on when the dock icon cannot be changed', async () => {
    native.refuse('set_dock_visible', 'no dock')
    await showMainWindow()
    expect(consoleError).toHaveBeenCalledWith('Failed to change Dock visibility:', 'no dock')
    expect(native.commands().at(-1)).toBe('plugin:window|set_focus')
  })
})

describe('setDockVisible and closeCurrentWindow', () => {
  it('sends the visibility and never fails', async () => {
    await setDockVisible(false)
    native.refuse('set_dock_visible', 'refused')
    await expect(setDockVisible(true)).resolves.toBeUndefined()
    expect(native.argsOf('set_dock_visible')).toEqual([{ visible: false }, { visible: true }])
  })

  it('asks to close the window of the page', async () => {
    native = new FakeNative({ label: 'scan' })
    await closeCurrentWindow()
    expect(native.sent).toEqual([{ cmd: 'plugin:window|close', args: { label: 'scan' } }])
  })
})

describe('checkForUpdates', () => {
  const created = () => native.argsOf('plugin:webview|create_webview_window').map((args) => args.url)

  it('opens the update window with the offered version and its notes', async () => {
    native.answer('plugin:updater|check', { version: '1.1.0', body: 'Faster' })
    await checkForUpdates()
    expect(native.argsOf('plugin:updater|check')).toEqual([{}])
    expect(created()).toEqual(['#/update?version=1.1.0&note=Faster'])
  })

  it('opens the update window without a query when nothing is offered', async () => {
    native.answer('plugin:updater|check', null)
    await checkForUpdates()
    expect(created()).toEqual(['#/update'])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it('opens the update window in its failed state when the check fails', async () => {
    native.refuse('plugin:updater|check', 'plugin updater not found')
    await checkForUpdates()
    expect(consoleError).toHaveBeenCalledWith('Failed to check for updates:', 'plugin updater not found')
    expect(created()).toEqual(['#/update?failed=1'])
  })

  it('never fails itself, even when the update window cannot be brought forward', async () => {
    native
      .answer('plugin:window|get_all_windows', ['update', 'main'])
      .refuse('plugin:updater|check', 'offline')
      .refuse('plugin:event|emit_to', 'window gone')
    await expect(checkForUpdates()).resolves.toBeUndefined()
    expect(consoleError.mock.calls).toEqual([
      ['Failed to check for updates:', 'offline'],
      ['Failed to check for updates:', 'window gone'],
    ])
  })
})
