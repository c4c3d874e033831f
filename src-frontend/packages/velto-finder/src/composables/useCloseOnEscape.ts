import { closeCurrentWindow } from '../shell/windows'
import { useWindowListener } from './useWindowListener'

/**
 * Escape closes the window unless `guard` says no. Bubbling phase: a component that stops
 * the key (an open dropdown) keeps the window open.
 */
export function useCloseOnEscape(guard?: () => boolean): void {
  useWindowListener('keydown', (event) => {
    if (event.key !== 'Escape' || (guard && !guard())) return
    closeCurrentWindow().catch((error) => console.error('Failed to close the window:', error))
  })
}
