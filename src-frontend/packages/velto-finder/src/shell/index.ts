// What the views use from the page shell; the composables live in ../composables, one per file.
export { APP_NAME, MAIN_WINDOW_LABEL } from './constants'
export { isLinux, isMacOS } from './platform'
export { readSetting, writeSetting } from './settings'
export * from './windows'
export { setupAppMenu } from './appMenu'
export { setupTrayIcon } from './tray'
