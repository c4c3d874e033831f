/** A range kept for later, as typed; entries keep any further members they were stored with. */
export interface SavedRange {
  from: string
  to: string
  [member: string]: unknown
}

export const SAVED_RANGES_KEY = 'scan.savedRanges'

/** The stored list's well-formed entries, in stored order; anything but a list reads as none. */
export function sanitizeSavedRanges(stored: unknown): SavedRange[] {
  if (!Array.isArray(stored)) return []
  return stored.filter(
    (entry): entry is SavedRange =>
      typeof entry === 'object' && entry !== null && typeof entry.from === 'string' && typeof entry.to === 'string',
  )
}

export function isSameRange(entry: SavedRange, from: string, to: string): boolean {
  return entry.from === from && entry.to === to
}
