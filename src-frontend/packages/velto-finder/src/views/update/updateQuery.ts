// What the update window's address says about the last check.
import type { LocationQuery } from 'vue-router'

export interface UpdateQuery {
  // The offered version; "" when none is offered.
  version: string
  // The release notes when they are an https address, else "" (no link).
  releaseNoteUrl: string
  failed: boolean
}

// A member given twice, or without a value, counts as absent: only another page's helper writes this query.
const text = (value: LocationQuery[string] | undefined): string => (typeof value === 'string' ? value : '')

export function readUpdateQuery(query: LocationQuery): UpdateQuery {
  const note = text(query.note)
  return {
    version: text(query.version),
    releaseNoteUrl: note.startsWith('https://') ? note : '',
    failed: text(query.failed) === '1',
  }
}
