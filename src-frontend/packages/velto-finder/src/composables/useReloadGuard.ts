import { allowsContextMenu, isReloadKey } from '../shell/guards'
import { useWindowListener } from './useWindowListener'

/** No reload from the keyboard; the context menu only on text fields or selected text. */
export function useReloadGuard(): void {
  useWindowListener(
    'keydown',
    (event) => {
      if (isReloadKey(event)) event.preventDefault()
    },
    { capture: true },
  )
  useWindowListener(
    'contextmenu',
    (event) => {
      if (!allowsContextMenu(event.target, document.getSelection()?.toString() ?? '')) event.preventDefault()
    },
    { capture: true },
  )
}
