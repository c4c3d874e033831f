import { isTextInput } from '../shell/guards'
import { isMacOS } from '../shell/platform'
import { useWindowListener } from './useWindowListener'

/**
 * Shortcut combinations stop at the window's capture listeners (where the page's own
 * shortcuts live), and select-all works only in text fields.
 */
export function useSelectAllGuard(): void {
  useWindowListener(
    'keydown',
    (event) => {
      const held = isMacOS() ? event.metaKey : event.ctrlKey
      if (!held) return
      event.stopPropagation()
      if (event.key === 'a' && !isTextInput(document.activeElement)) event.preventDefault()
    },
    { capture: true },
  )
}
