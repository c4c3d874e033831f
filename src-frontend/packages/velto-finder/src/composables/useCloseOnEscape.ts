import { onMounted, onUnmounted } from 'vue'
import { closeCurrentWindow } from '../shell/windows'

/** Escape closes the window unless the guard says no; a component that stops the key keeps it open. */
export function useCloseOnEscape(guard?: () => boolean): void {
  const onKeydown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || (guard && !guard())) return
    void closeCurrentWindow()
  }
  onMounted(() => window.addEventListener('keydown', onKeydown))
  onUnmounted(() => window.removeEventListener('keydown', onKeydown))
}
