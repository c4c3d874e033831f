import { flushPromises } from '@vue/test-utils'
import { effectScope } from 'vue'
import type { EffectScope } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SortPreferenceState } from '../../src/views/finder/composables/useSortPreference'
import { completeReads, resetSettings, stored, writes } from './settingsFake'

vi.mock('../../src/shell/settings', async () => (await import('./settingsFake')).settingsModule)
const { useSortPreference } = await import('../../src/views/finder/composables/useSortPreference')

describe('useSortPreference', () => {
  let scope: EffectScope

  function start(): SortPreferenceState {
    scope = effectScope()
    return scope.run(() => useSortPreference()) as SortPreferenceState
  }

  const state = (preference: SortPreferenceState) => [preference.sortField.value, preference.sortOrder.value]

  beforeEach(resetSettings)
  afterEach(() => scope.stop())

  it.each([
    ['nothing stored', undefined, ['serverNameSortKey', 1]],
    ['by address, highest first', { field: 'ipSortKey', order: -1 }, ['ipSortKey', -1]],
    ['not sorted', { field: null, order: null }, [null, null]],
    ['a field that is no sort key', { field: 'status', order: 1 }, ['serverNameSortKey', 1]],
  ])('reads %s without writing it back', async (_, value, expected) => {
    if (value !== undefined) stored.set('finder.sort', value)
    const preference = start()
    expect(state(preference)).toEqual(['serverNameSortKey', 1])
    completeReads()
    await flushPromises()
    expect(state(preference)).toEqual(expected)
    expect(writes).toEqual([])
  })

  it('a choice made before the read is neither kept nor written', async () => {
    stored.set('finder.sort', { field: 'macSortKey', order: 1 })
    const preference = start()
    preference.sortField.value = 'versionSortKey'
    completeReads()
    await flushPromises()
    expect(state(preference)).toEqual(['macSortKey', 1])
    expect(writes).toEqual([])
  })

  it('after the read, every change is written at once', async () => {
    const preference = start()
    completeReads()
    await flushPromises()
    preference.sortOrder.value = -1
    preference.sortField.value = null
    preference.sortOrder.value = undefined
    expect(writes).toEqual([
      ['finder.sort', { field: 'serverNameSortKey', order: -1 }],
      ['finder.sort', { field: null, order: -1 }],
      ['finder.sort', { field: null, order: null }],
    ])
  })
})
