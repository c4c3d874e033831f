import { onBeforeUnmount, onMounted } from 'vue'
import type { UnlistenFn } from '../bridge'

/**
 * Subscribes to a native event source on mount and lets it go on unmount; a subscription
 * that completes after the component has gone is let go at once.
 */
export function useNativeSubscription(subscribe: () => Promise<UnlistenFn>): void {
  let unlisten: UnlistenFn | null = null
  let active = false
  onMounted(() => {
    active = true
    subscribe().then(
      (stop) => {
        if (active) unlisten = stop
        else stop()
      },
      (error) => console.error('Failed to subscribe to a window event:', error),
    )
  })
  onBeforeUnmount(() => {
    active = false
    unlisten?.()
    unlisten = null
  })
}
