// The search box of the device list and its two keys.
import { computed, onMounted, onUnmounted, ref } from 'vue'
import type { Ref } from 'vue'
import { currentPlatform } from '../../../bridge'
import { matchRows, normaliseQuery } from '../search'
import type { DeviceRow } from '../device'

export const SEARCH_BOX_ID = 'finder-search'

export interface DeviceSearch<T> {
  searchQuery: Ref<string>
  matchedRows: Readonly<Ref<readonly T[]>>
  isSearching: Readonly<Ref<boolean>>
}

export function useDeviceSearch<T extends DeviceRow>(rows: Readonly<Ref<readonly T[]>>): DeviceSearch<T> {
  const searchQuery = ref('')
  const query = computed(() => normaliseQuery(searchQuery.value))
  const isSearching = computed(() => query.value !== '')
  const matchedRows = computed(() => matchRows(rows.value, query.value))

  function onKeydown(event: KeyboardEvent) {
    const box = document.getElementById(SEARCH_BOX_ID)
    const modifier = currentPlatform() === 'macos' ? event.metaKey : event.ctrlKey
    if (modifier && event.key === 'f') {
      if (!box) return
      event.preventDefault()
      box.focus()
      return
    }
    if (event.key !== 'Escape' || !box || document.activeElement !== box) return
    event.preventDefault()
    if (searchQuery.value !== '') searchQuery.value = ''
    else box.blur()
  }

  onMounted(() => window.addEventListener('keydown', onKeydown, true))
  onUnmounted(() => window.removeEventListener('keydown', onKeydown, true))

  return { searchQuery, matchedRows, isSearching }
}
