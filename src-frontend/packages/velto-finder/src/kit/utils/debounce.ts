export interface Debounced {
  /** Cancels a pending call and schedules `fn` after `wait` milliseconds. */
  schedule(wait: number): void
  cancel(): void
  readonly pending: boolean
}

/** A trailing debounce: only the last of a burst of calls runs. */
export function createDebounce(fn: () => void, timers: Pick<typeof globalThis, 'setTimeout' | 'clearTimeout'> = globalThis): Debounced {
  let handle: ReturnType<typeof setTimeout> | undefined
  return {
    schedule(wait: number) {
      if (handle !== undefined) timers.clearTimeout(handle)
      handle = timers.setTimeout(() => {
        handle = undefined
        fn()
      }, wait)
    },
    cancel() {
      if (handle !== undefined) timers.clearTimeout(handle)
      handle = undefined
    },
    get pending() {
      return handle !== undefined
    },
  }
}
