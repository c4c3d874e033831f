import { hideWindow, onCloseRequested } from '../bridge'
import { setDockVisible } from '../shell/windows'
import { useNativeSubscription } from './useNativeSubscription'

/** Closing this window hides it and the dock icon; the tray, the dock and a second launch bring it back. */
export function useHideOnClose(): void {
  useNativeSubscription(() =>
    onCloseRequested(() => {
      hideWindow().then(
        () => setDockVisible(false),
        // Still on screen: keep the dock icon too.
        (error) => console.error('Failed to hide the window:', error),
      )
    }),
  )
}
