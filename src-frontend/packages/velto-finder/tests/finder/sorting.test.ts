import { describe, expect, it } from 'vitest'
import { DEFAULT_SORT, macNumber, readSortPreference, sortRows, withSortKeys } from '../../src/views/finder/sorting'
import { row } from './rows'

const rank = (field: 'serverName' | 'modelName' | 'version', values: string[]) => {
  const keyed = withSortKeys(
    values.map((value, i) => row(`r${i}`, { [field]: value })),
    new Map(),
  )
  const key = { serverName: 'serverNameSortKey', modelName: 'modelSortKey', version: 'versionSortKey' }[field] as 'serverNameSortKey'
  return [...keyed].sort((a, b) => a[key] - b[key]).map((r) => r[field])
}

describe('withSortKeys', () => {
  it.each([
    ['server names compare their digits as numbers', 'serverName', ['dev10', 'dev2', 'Dev1'], ['Dev1', 'dev2', 'dev10']],
    ['model names too', 'modelName', ['K10', 'K9', ''], ['', 'K9', 'K10']],
    ['valid versions first, in version order, then the rest by code units', 'version', ['1.10.0', '1.9.0', 'abc', 'v1.2.3', ''], ['v1.2.3', '1.9.0', '1.10.0', '', 'abc']],
    ['a pre-release before its release', 'version', ['1.2.0', '1.2.0-rc.1', 'B', 'a'], ['1.2.0-rc.1', '1.2.0', 'B', 'a']],
  ] as const)('%s', (_, field, values, ranked) => {
    expect(rank(field, [...values])).toEqual(ranked)
  })

  it('ranks distinct values, so equal texts share a key', () => {
    const keyed = withSortKeys([row('a', { serverName: 'x' }), row('b', { serverName: 'w' }), row('c', { serverName: 'x' })], new Map())
    expect(keyed.map((r) => [r.id, r.serverNameSortKey])).toEqual([
      ['b', 0],
      ['a', 1],
      ['c', 1],
    ])
  })

  const addresses = [
    { ipV4: '192.0.2.10', mac: 'AA:BB:CC:DD:EE:FF' },
    { ipV4: '10.0.0.1', mac: 'aa-bb-cc' },
  ]
  it.each([
    ['the first address by default', addresses, undefined, [0xc000020a, 0xaabbccddeeff]],
    ['the chosen address', addresses, 1, [0x0a000001, 0]],
    ['no address at the chosen index', addresses, 2, [0, 0]],
    ['no address at all', [], undefined, [0, 0]],
    ['an announced text that is not an address', [{ ipV4: '10.0.0', mac: '00:00:00:00:00:01' }], undefined, [0, 1]],
  ])('address keys of %s', (_, list, choice, keys) => {
    const choices = new Map(choice === undefined ? [] : [['a', choice]])
    const [keyed] = withSortKeys([row('a', { addresses: list })], choices)
    expect([keyed.ipSortKey, keyed.macSortKey]).toEqual(keys)
  })

  it.each([
    ['AA:BB:CC:DD:EE:FF', 0xaabbccddeeff],
    ['aabb.ccdd.eeff', 0xaabbccddeeff],
    ['FF:FF:FF:FF:FF:FF', 2 ** 48 - 1],
    ['AA:BB:CC', 0],
    ['AA:BB:CC:DD:EE:FF:00', 0],
    ['', 0],
  ])('MAC %j gives %d', (mac, value) => {
    expect(macNumber(mac)).toBe(value)
  })

  it('returns new rows in server-name order, equal names in input order', () => {
    const input = [row('c', { serverName: 'b' }), row('a', { serverName: 'a' }), row('b', { serverName: 'b' })]
    const keyed = withSortKeys(input, new Map())
    expect(keyed.map((r) => r.id)).toEqual(['a', 'c', 'b'])
    expect(input.map((r) => 'serverNameSortKey' in r)).toEqual([false, false, false])
  })
})

describe('withSortKeys between calls', () => {
  const a = row('a', { serverName: 'dev2', version: '1.0.0', addresses: [{ ipV4: '10.0.0.1', mac: '' }, { ipV4: '10.0.0.2', mac: '' }] })
  const b = row('b', { serverName: 'dev10', version: '2.0.0' })
  const keys = (rows: ReturnType<typeof withSortKeys>) => rows.map((r) => [r.id, r.serverNameSortKey, r.versionSortKey, r.ipSortKey])

  it('gives every list its own keys, whatever was keyed before', () => {
    const c = row('c', { serverName: 'dev1', version: '0.1.0' })
    const alone = keys(withSortKeys([a, b], new Map()))
    expect(keys(withSortKeys([c, a, b], new Map()))).toEqual([
      ['c', 0, 0, 0],
      ['a', 1, 1, 0x0a000001],
      ['b', 2, 2, 0],
    ])
    expect(keys(withSortKeys([a, b], new Map()))).toEqual(alone)
  })

  it('keeps a row whose keys stay the same as the same object, and makes a new one when they change', () => {
    const [first] = withSortKeys([a, b], new Map())
    expect(withSortKeys([a, b], new Map())[0]).toBe(first)
    const moved = withSortKeys([a, b], new Map([['a', 1]]))[0]
    expect(moved).not.toBe(first)
    expect(moved.ipSortKey).toBe(0x0a000002)
  })
})

describe('sortRows', () => {
  const keyed = withSortKeys(
    [
      row('a', { serverName: 'dev10', addresses: [{ ipV4: '10.0.0.2', mac: '' }] }),
      row('b', { serverName: 'dev2', addresses: [{ ipV4: '10.0.0.9', mac: '' }] }),
      row('c', { serverName: 'dev3', addresses: [{ ipV4: '10.0.0.1', mac: '' }] }),
      row('d', { serverName: 'dev1' }),
    ],
    new Map(),
  )
  const bookmarked = new Set(['c', 'a'])
  const isBookmarked = (id: string) => bookmarked.has(id)

  it.each([
    ['not sorted: bookmarks first, each group as given', { field: null, order: null }, ['c', 'a', 'd', 'b']],
    ['an empty field counts as not sorted', { field: '' as never, order: 1 }, ['c', 'a', 'd', 'b']],
    ['by address, ascending', { field: 'ipSortKey' as const, order: 1 }, ['c', 'a', 'd', 'b']],
    ['by address, highest first', { field: 'ipSortKey' as const, order: -1 }, ['a', 'c', 'b', 'd']],
    ['by name with no order given', { field: 'serverNameSortKey' as const }, ['c', 'a', 'd', 'b']],
    ['by name, descending', { field: 'serverNameSortKey' as const, order: -1 }, ['a', 'c', 'b', 'd']],
    ['a field that is not a sort key', { field: 'status' as never, order: 1 }, ['c', 'a', 'd', 'b']],
  ])('%s', (_, choice, ids) => {
    expect(sortRows(keyed, choice, isBookmarked).map((r) => r.id)).toEqual(ids)
  })
})

describe('readSortPreference', () => {
  it.each([
    ['nothing stored', undefined, DEFAULT_SORT],
    ['null', null, DEFAULT_SORT],
    ['a text', 'ipSortKey', DEFAULT_SORT],
    ['an array', ['ipSortKey', -1], DEFAULT_SORT],
    ['a stored choice', { field: 'ipSortKey', order: -1 }, { field: 'ipSortKey', order: -1 }],
    ['keys in any order', { order: 1, field: 'macSortKey' }, { field: 'macSortKey', order: 1 }],
    ['not sorted', { field: null, order: null }, { field: null, order: null }],
    ['not sorted, whatever the order', { field: null, order: 7 }, { field: null, order: null }],
    ['a row field that is no sort key', { field: 'status', order: 1 }, DEFAULT_SORT],
    ['an order that is neither 1 nor -1', { field: 'ipSortKey', order: 0 }, DEFAULT_SORT],
    ['an order as text', { field: 'ipSortKey', order: '1' }, DEFAULT_SORT],
    ['a field only inherited', Object.create({ field: 'ipSortKey', order: 1 }), DEFAULT_SORT],
  ])('%s', (_, stored, preference) => {
    expect(readSortPreference(stored)).toEqual(preference)
  })
})
