import { onBeforeUnmount, onMounted } from 'vue'

/** A window listener that lives from the component's mount to its unmount. */
export function useWindowListener<K extends keyof WindowEventMap>(
  type: K,
  listener: (event: WindowEventMap[K]) => void,
  options: { capture?: boolean } = {},
): void {
  const capture = options.capture ?? false
  onMounted(() => window.addEventListener(type, listener, { capture }))
  onBeforeUnmount(() => window.removeEventListener(type, listener, { capture }))
}
