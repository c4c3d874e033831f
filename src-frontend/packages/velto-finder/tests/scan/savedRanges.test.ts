import { describe, expect, it } from 'vitest'
import { sanitizeSavedRanges } from '../../src/views/scan/savedRanges'

describe('sanitizeSavedRanges', () => {
  const good = { from: '10.0.0.1', to: '10.0.0.9' }
  it.each([
    ['nothing stored', undefined, []],
    ['null', null, []],
    ['an object', { from: '10.0.0.1', to: '10.0.0.9' }, []],
    ['a text', '10.0.0.1', []],
    ['an empty list', [], []],
    ['one range, a numeric from and a bare text', [good, { from: 5, to: 'x' }, 'text'], [good]],
    ['null and arrays among ranges', [null, ['10.0.0.1', '10.0.0.2'], good], [good]],
    ['a missing to', [{ from: '10.0.0.1' }], []],
    ['texts as typed, even malformed ones', [{ from: ' x', to: '' }], [{ from: ' x', to: '' }]],
    ['further members are kept', [{ ...good, label: 'lab' }], [{ ...good, label: 'lab' }]],
    ['stored order and duplicates as stored', [good, { from: '1.1.1.1', to: '1.1.1.2' }, good],
      [good, { from: '1.1.1.1', to: '1.1.1.2' }, good]],
  ])('%s', (_, stored, expected) => {
    expect(sanitizeSavedRanges(stored)).toEqual(expected)
  })
})
