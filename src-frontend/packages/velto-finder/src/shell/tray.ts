// The tray icon "main", made once per application run by the first page that gets here.
import { defaultWindowIcon, menuNew, trayGetById, trayNew, type MenuItemOptions, type TrayIconEvent } from '../bridge'
import { APP_NAME } from './constants'
import { isLinux, isMacOS } from './platform'
import { translate } from './translate'
import { showMainWindow } from './windows'

export const TRAY_ID = 'main'

/** Whether a tray event is the left click that brings the main window back. */
export function isLeftClickUp(event: unknown): boolean {
  const e = event as Partial<TrayIconEvent> | null
  return e?.type === 'Click' && e.button === 'Left' && e.buttonState === 'Up'
}

export function trayMenuItems(): MenuItemOptions[] {
  const items: MenuItemOptions[] = []
  if (isLinux()) items.push({ kind: 'item', id: 'show', text: translate('show'), handler: () => void showMainWindow() })
  // No page action: the native menu handler ends the application.
  items.push({ kind: 'item', id: 'quit', text: translate('_scan.quit'), ...(isMacOS() ? { accelerator: 'Cmd+Q' } : {}) })
  return items
}

export async function setupTrayIcon(): Promise<void> {
  if ((await trayGetById(TRAY_ID)) !== null) return
  const menu = await menuNew({ kind: 'menu', items: trayMenuItems() })
  const icon = await defaultWindowIcon()
  await trayNew({
    id: TRAY_ID,
    ...(icon === null ? {} : { icon }),
    tooltip: APP_NAME,
    menu,
    showMenuOnLeftClick: false,
    handler: (event) => {
      if (isLeftClickUp(event)) void showMainWindow()
    },
  })
}
