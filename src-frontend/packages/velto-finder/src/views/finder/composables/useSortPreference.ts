// The table's sort choice, kept in the settings file.
import { ref, watch } from 'vue'
import type { Ref } from 'vue'
import { readSetting, writeSetting } from '../../../shell/settings'
import { readSortPreference } from '../sorting'
import type { SortField, SortOrder } from '../sorting'

export const SORT_KEY = 'finder.sort'

export interface SortPreferenceState {
  sortField: Ref<SortField | null | undefined>
  sortOrder: Ref<SortOrder | null | undefined>
}

export function useSortPreference(): SortPreferenceState {
  const sortField = ref<SortField | null | undefined>('serverNameSortKey')
  const sortOrder = ref<SortOrder | null | undefined>(1)
  let loaded = false

  void readSetting(SORT_KEY, readSortPreference).then((stored) => {
    sortField.value = stored.field
    sortOrder.value = stored.order
    loaded = true
  })

  // Synchronous, so that the values set from the store above are never written back.
  watch(
    [sortField, sortOrder],
    () => {
      if (loaded) void writeSetting(SORT_KEY, { field: sortField.value || null, order: sortOrder.value || null })
    },
    { flush: 'sync' },
  )

  return { sortField, sortOrder }
}
