// The macOS application menu: About, Check for update and Network Scanner at the top of
// the application submenu. Built by the main window's page only.
import { currentWindowLabel, listen, menuCreateDefault, menuInsert, menuItems, menuNew, menuRemoveAt, menuSetAsAppMenu } from '../bridge'
import { APP_NAME, MAIN_WINDOW_LABEL } from './constants'
import { isMacOS } from './platform'
import { translate } from './translate'
import { checkForUpdates, openAboutWindow, openScanWindow } from './windows'

const MENU_ITEM_CLICK = 'menu-item-click'

const actions: ReadonlyMap<string, () => Promise<void>> = new Map([
  ['about', openAboutWindow],
  ['check-for-update', checkForUpdates],
  ['scan', openScanWindow],
])

export async function setupAppMenu(): Promise<void> {
  if (!isMacOS() || currentWindowLabel() !== MAIN_WINDOW_LABEL) return
  const menu = await menuCreateDefault()
  const [appSubmenu] = await menuItems(menu)
  if (!appSubmenu) throw new Error('the default menu has no application submenu')
  const entries = [
    { id: 'about', text: `${translate('_about.title')} ${APP_NAME}` },
    { id: 'check-for-update', text: translate('_update.check') },
    { id: 'scan', text: translate('_scan.title') },
  ]
  const items: number[] = []
  for (const entry of entries) items.push(await menuNew({ kind: 'item', ...entry }))
  await menuRemoveAt(appSubmenu.rid, 0)
  for (const [position, item] of items.entries()) await menuInsert(appSubmenu.rid, [item], position)
  await menuSetAsAppMenu(menu)
  await listen<unknown>(MENU_ITEM_CLICK, ({ payload }) => {
    const action = typeof payload === 'string' ? actions.get(payload) : undefined
    // A window that cannot be brought forward is left as it is; the user can choose again.
    action?.().catch(() => {})
  })
}
