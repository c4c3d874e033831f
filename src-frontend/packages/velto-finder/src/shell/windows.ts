// Opening, showing and closing the application's windows from any page.
import type { LocationQueryRaw } from 'vue-router'
import {
  closeWindow,
  createWebviewWindow,
  emitTo,
  getAllWindows,
  isMinimized,
  outerPosition,
  outerSize,
  scaleFactor,
  setDockVisibility,
  setFocus,
  showWindow,
  unminimize,
  updaterCheck,
} from '../bridge'
import { router, type RouteName } from '../router'
import { APP_NAME, MAIN_WINDOW_LABEL } from './constants'
import { centeredPosition, type Point } from './geometry'
import { translate } from './translate'

export const CHILD_WINDOW_NAVIGATE = 'child-window-navigate'

export interface ChildWindowOptions {
  route: { name: RouteName; query?: LocationQueryRaw }
  title: string
  width: number
  height: number
  minimizable?: boolean
}

/** The logical position that centres a `width` x `height` window on this page's window frame. */
export async function centeredOverCurrentWindow(width: number, height: number): Promise<Point> {
  const [scale, position, size] = await Promise.all([scaleFactor(), outerPosition(), outerSize()])
  return centeredPosition({ ...position, ...size }, scale, width, height)
}

/**
 * Brings the window `label` forward and points it at the route, or creates it centred over
 * this page's window. Creation is not waited for; a refusal only goes to the console.
 */
export async function openChildWindow(label: string, options: ChildWindowOptions): Promise<void> {
  const { fullPath, href } = router.resolve(options.route)
  const labels = await getAllWindows()
  if (labels.includes(label)) {
    await emitTo(label, CHILD_WINDOW_NAVIGATE, fullPath)
    if (await isMinimized(label)) await unminimize(label)
    await setFocus(label)
    return
  }
  const { x, y } = await centeredOverCurrentWindow(options.width, options.height)
  createWebviewWindow(label, {
    url: href,
    title: options.title,
    width: options.width,
    height: options.height,
    ...(options.minimizable === undefined ? {} : { minimizable: options.minimizable }),
    resizable: false,
    x,
    y,
  }).catch((error) => console.error(`Failed to create ${label} window:`, error))
}

export function openAboutWindow(): Promise<void> {
  return openChildWindow('about', {
    route: { name: 'about' },
    title: `${translate('_about.title')} ${APP_NAME}`,
    width: 400,
    height: 238,
    minimizable: false,
  })
}

export function openScanWindow(): Promise<void> {
  return openChildWindow('scan', {
    route: { name: 'scan' },
    title: translate('_scan.title'),
    width: 700,
    height: 242,
    minimizable: false,
  })
}

export interface UpdateWindowOptions {
  version?: string | null
  note?: string | null
  checkFailed?: boolean
}

const hasValue = (text: string | null | undefined): text is string => text !== undefined && text !== null && text !== ''

export function openUpdateWindow({ version, note, checkFailed }: UpdateWindowOptions = {}): Promise<void> {
  const query: Record<string, string> = {}
  if (hasValue(version)) query.version = version
  if (hasValue(note)) query.note = note
  if (checkFailed) query.failed = '1'
  return openChildWindow('update', {
    route: { name: 'update', query },
    title: hasValue(version) ? translate('_update.versionAvailable') : '',
    width: 400,
    height: 200,
  })
}

/** Makes the dock icon visible or not; a failure only goes to the console. */
export async function setDockVisible(visible: boolean): Promise<void> {
  try {
    await setDockVisibility(visible)
  } catch (error) {
    console.error('Failed to change Dock visibility:', error)
  }
}

/** Shows, restores and focuses the main window, dock icon included. Never fails. */
export async function showMainWindow(): Promise<void> {
  const fail = (error: unknown) => console.error('Failed to show the main window:', error)
  let labels: string[]
  try {
    labels = await getAllWindows()
  } catch (error) {
    return fail(error)
  }
  if (!labels.includes(MAIN_WINDOW_LABEL)) return
  await setDockVisible(true)
  try {
    await showWindow(MAIN_WINDOW_LABEL)
    if (await isMinimized(MAIN_WINDOW_LABEL)) await unminimize(MAIN_WINDOW_LABEL)
    await setFocus(MAIN_WINDOW_LABEL)
  } catch (error) {
    fail(error)
  }
}

/** An ordinary close request for this page's window; the main window's page turns it into a hide. */
export async function closeCurrentWindow(): Promise<void> {
  await closeWindow()
}

/** Asks for an update and always ends with the update window open. Never fails. */
export async function checkForUpdates(): Promise<void> {
  const fail = (error: unknown) => console.error('Failed to check for updates:', error)
  try {
    const update = await updaterCheck()
    await (update ? openUpdateWindow({ version: update.version, note: update.body }) : openUpdateWindow())
  } catch (error) {
    fail(error)
    // Bringing an open update window forward can fail too; that must not escape either.
    await openUpdateWindow({ checkFailed: true }).catch(fail)
  }
}
