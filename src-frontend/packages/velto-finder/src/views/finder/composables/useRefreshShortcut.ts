// Cmd+R (macOS), Ctrl+R or F5 (elsewhere) refreshes the device list.
import { toValue } from 'vue'
import type { MaybeRefOrGetter } from 'vue'
import { useWindowListener } from '../../../composables/useWindowListener'
import { isMacOS } from '../../../shell/platform'

export function isRefreshKey(event: Pick<KeyboardEvent, 'key' | 'altKey' | 'shiftKey' | 'ctrlKey' | 'metaKey'>, macOS: boolean) {
  if (event.altKey || event.shiftKey) return false
  const isR = event.key.toLowerCase() === 'r'
  if (macOS) return isR && event.metaKey
  return (isR && event.ctrlKey) || (event.key === 'F5' && !event.ctrlKey)
}

export function useRefreshShortcut(canRefresh: MaybeRefOrGetter<boolean>, refreshList: () => unknown): void {
  useWindowListener(
    'keydown',
    (event) => {
      if (!isRefreshKey(event, isMacOS())) return
      event.preventDefault()
      if (toValue(canRefresh)) void refreshList()
    },
    { capture: true },
  )
}
