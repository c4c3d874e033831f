type IdleHost = {
  requestIdleCallback?: (cb: () => void) => number
  cancelIdleCallback?: (handle: number) => void
  setTimeout: typeof setTimeout
  clearTimeout: typeof clearTimeout
}

export interface IdleTask {
  /** Runs `fn` at the next idle moment; a newer request replaces a pending one. */
  request(fn: () => void): void
  cancel(): void
}

/** Defers work to the browser's idle callback, or a zero timeout where there is none. */
export function createIdleTask(host: IdleHost = globalThis as unknown as IdleHost): IdleTask {
  let cancelPending: (() => void) | undefined
  const cancel = () => {
    cancelPending?.()
    cancelPending = undefined
  }
  return {
    request(fn) {
      cancel()
      const run = () => {
        cancelPending = undefined
        fn()
      }
      if (typeof host.requestIdleCallback === 'function') {
        const handle = host.requestIdleCallback(run)
        cancelPending = () => host.cancelIdleCallback?.(handle)
      } else {
        const handle = host.setTimeout(run, 0)
        cancelPending = () => host.clearTimeout(handle)
      }
    },
    cancel,
  }
}

/** True when the element's content does not fit its box. */
export function isElementCut(el: HTMLElement | null | undefined): boolean {
  if (!el) return false
  return el.offsetWidth < el.scrollWidth || el.offsetHeight < el.scrollHeight
}
