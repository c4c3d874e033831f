// The page's keys in the shared "settings.json" store. Reads never fail and writes
// swallow their errors: a setting is a convenience, never a reason to stop.
import { storeGet, storeLoad, storeSet } from '../bridge'
import { SETTINGS_FILE } from './constants'

// Loaded once per page; a load that failed stays failed for this page.
let settingsStore: Promise<number> | null = null

function store(): Promise<number> {
  settingsStore ??= storeLoad(SETTINGS_FILE)
  return settingsStore
}

/** The validator's value for what is stored under `key`, or for undefined when nothing can be read. */
export async function readSetting<T>(key: string, validator: (raw: unknown) => T): Promise<T> {
  let raw: unknown
  try {
    const entry = await storeGet(await store(), key)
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

/** Stores `value` under `key`; the store writes its file shortly after the last change. */
export async function writeSetting(key: string, value: unknown): Promise<void> {
  try {
    await storeSet(await store(), key, value)
  } catch {
    // Lost silently: the page keeps working with its own copy.
  }
}
