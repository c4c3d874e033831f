import { storeGet, storeLoad, storeSet } from '../bridge'

const SETTINGS_FILE = 'settings.json'

// One handle per page; a load that failed stays failed.
let settingsStore: Promise<number> | null = null

function store(): Promise<number> {
  settingsStore ??= storeLoad(SETTINGS_FILE)
  return settingsStore
}

/** The validator's view of the stored value, or of undefined when there is none or it cannot be read. */
export async function readSetting<T>(key: string, validator: (raw: unknown) => T): Promise<T> {
  let raw: unknown
  try {
    const stored = await storeGet(await store(), key)
    raw = stored.exists ? stored.value : undefined
  } catch {
    raw = undefined
  }
  try {
    return validator(raw)
  } catch {
    return validator(undefined)
  }
}

/** Stores the value; the store saves itself shortly after. Failures are dropped. */
export async function writeSetting(key: string, value: unknown): Promise<void> {
  try {
    await storeSet(await store(), key, value)
  } catch {
    // A lost write leaves the file as it was; nothing to tell the user.
  }
}
