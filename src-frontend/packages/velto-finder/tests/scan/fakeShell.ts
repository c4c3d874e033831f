import { vi } from 'vitest'

// Stands in for the settings and window helpers: vi.mock(path, () => import('./fakeShell')).
export const stored = { savedRanges: undefined as unknown }

export const readSetting = vi.fn(async (_key: string, validator: (raw: unknown) => unknown) =>
  validator(stored.savedRanges),
)
export const writeSetting = vi.fn(async () => {})
export const closeCurrentWindow = vi.fn(async () => {})

export function resetFakeShell() {
  stored.savedRanges = undefined
  for (const fake of [readSetting, writeSetting, closeCurrentWindow]) fake.mockClear()
}
