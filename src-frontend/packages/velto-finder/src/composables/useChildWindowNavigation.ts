import { useRouter } from 'vue-router'
import { currentWindowLabel, listen } from '../bridge'
import { CHILD_WINDOW_NAVIGATE } from '../shell/windows'
import { useNativeSubscription } from './useNativeSubscription'

/** Follows another page's request to show a different route in this window. */
export function useChildWindowNavigation(): void {
  const router = useRouter()
  useNativeSubscription(() =>
    listen<unknown>(
      CHILD_WINDOW_NAVIGATE,
      ({ payload }) => {
        if (typeof payload === 'string') void router.replace(payload)
      },
      { target: currentWindowLabel() },
    ),
  )
}
