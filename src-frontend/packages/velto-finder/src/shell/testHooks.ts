// The application's test build marks its pages with `__VELTO_TEST__` before any page
// script runs; only there do the window helpers become reachable from the test driver.
// The shipped application never sets it.
import { checkForUpdates, closeCurrentWindow, openAboutWindow, openScanWindow, openUpdateWindow, showMainWindow } from './windows'

interface TestMarker {
  shell?: Record<string, unknown>
  settled?: Promise<unknown>
}

/** `settled`: the start-up's work after the first navigation (tray icon, menu). */
export function exposeForTests(settled: Promise<unknown>): void {
  const marker = (window as unknown as { __VELTO_TEST__?: TestMarker }).__VELTO_TEST__
  if (typeof marker !== 'object' || marker === null) return
  marker.shell = { openAboutWindow, openScanWindow, openUpdateWindow, checkForUpdates, showMainWindow, closeCurrentWindow }
  marker.settled = settled
}
