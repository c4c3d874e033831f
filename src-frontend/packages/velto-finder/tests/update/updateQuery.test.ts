import { describe, expect, it } from 'vitest'
import type { LocationQuery } from 'vue-router'
import { readUpdateQuery } from '../../src/views/update/updateQuery'

describe('readUpdateQuery', () => {
  it.each<[LocationQuery, ReturnType<typeof readUpdateQuery>]>([
    [{}, { version: '', releaseNoteUrl: '', failed: false }],
    [{ version: '1.0.5', note: 'https://a.example/n' }, { version: '1.0.5', releaseNoteUrl: 'https://a.example/n', failed: false }],
    [{ version: '1.0.5', note: 'Fixes and more' }, { version: '1.0.5', releaseNoteUrl: '', failed: false }],
    [{ note: 'http://a.example/n' }, { version: '', releaseNoteUrl: '', failed: false }],
    [{ note: 'HTTPS://a.example/n' }, { version: '', releaseNoteUrl: '', failed: false }],
    [{ note: ' https://a.example/n' }, { version: '', releaseNoteUrl: '', failed: false }],
    [{ note: 'javascript:alert(1)//https://' }, { version: '', releaseNoteUrl: '', failed: false }],
    [{ failed: '1' }, { version: '', releaseNoteUrl: '', failed: true }],
    [{ failed: 'true' }, { version: '', releaseNoteUrl: '', failed: false }],
    [{ failed: null, version: null }, { version: '', releaseNoteUrl: '', failed: false }],
    [{ version: ['1.0.5', '1.0.6'], failed: ['1'] }, { version: '', releaseNoteUrl: '', failed: false }],
  ])('%j', (query, expected) => {
    expect(readUpdateQuery(query)).toEqual(expected)
  })
})
