// The settings helpers for the list's tests: a store whose reads answer only when
// the test lets them, and a log of the writes.
import { vi } from 'vitest'

export const stored = new Map<string, unknown>()
export const writes: [string, unknown][] = []
let pendingReads: (() => void)[] = []

export function resetSettings() {
  stored.clear()
  writes.length = 0
  pendingReads = []
}

// Answers every read asked for so far.
export function completeReads() {
  for (const answer of pendingReads.splice(0)) answer()
}

export const settingsModule = {
  readSetting: vi.fn(
    <T>(key: string, validator: (raw: unknown) => T) =>
      new Promise<T>((resolve) => pendingReads.push(() => resolve(validator(structuredClone(stored.get(key)))))),
  ),
  writeSetting: vi.fn(async (key: string, value: unknown) => {
    writes.push([key, structuredClone(value)])
  }),
}
