// The page's settings in the shared "settings.json" store. Reads never fail and
// writes swallow their errors: a setting is a convenience, never a reason to stop.
import { storeGet, storeLoad, storeSet } from '../bridge'

let store: Promise<number> | null = null

function storeId(): Promise<number> {
  store ??= storeLoad('settings.json')
  return store
}

export async function readSetting<T>(key: string, validator: (raw: unknown) => T): Promise<T> {
  let raw: unknown
  try {
    const entry = await storeGet(await storeId(), key)
    raw = entry.exists ? entry.value : undefined
  } catch {
    raw = undefined
  }
  try {
    return validator(raw)
  } catch {
    return validator(undefined)
  }
}

export async function writeSetting(key: string, value: unknown): Promise<void> {
  try {
    await storeSet(await storeId(), key, value)
  } catch {
    // The page keeps its in-memory value.
  }
}
