// Bookmarked devices, kept in the settings file and refreshed from their streamed
// rows; a bookmark whose device is not streamed becomes an offline row.
import { computed, shallowRef, watch } from 'vue'
import type { Ref } from 'vue'
import { readSetting, writeSetting } from '../../../shell/settings'
import { BOOKMARKS_KEY, bookmarkFromRow, normaliseBookmarks, offlineRow } from '../bookmarks'
import type { BookmarkRecord } from '../bookmarks'
import type { DeviceRow } from '../device'

export interface Bookmarks {
  isBookmarked: (deviceId: string) => boolean
  toggleBookmark: (deviceId: string) => void
  offlineRows: Readonly<Ref<readonly DeviceRow[]>>
}

export function useBookmarks(deviceRows: Readonly<Ref<readonly DeviceRow[]>>): Bookmarks {
  const bookmarks = shallowRef<BookmarkRecord[]>([])
  const bookmarkedIds = computed(() => new Set(bookmarks.value.map((bookmark) => bookmark.deviceId)))
  let loaded = false
  let savePending = false

  // Until the stored list is in, a write would replace it with a partial one.
  function save() {
    if (!loaded) {
      savePending = true
      return
    }
    savePending = false
    void writeSetting(BOOKMARKS_KEY, bookmarks.value)
  }

  function synchronise() {
    const ids = bookmarkedIds.value
    if (!loaded || ids.size === 0) return
    const latest = new Map<string, DeviceRow>()
    for (const row of deviceRows.value) if (ids.has(row.deviceId)) latest.set(row.deviceId, row)
    const next = bookmarks.value.map((bookmark) => {
      const row = latest.get(bookmark.deviceId)
      return row ? bookmarkFromRow(row) : bookmark
    })
    if (JSON.stringify(next) === JSON.stringify(bookmarks.value)) return
    bookmarks.value = next
    save()
  }

  function onLoaded(stored: BookmarkRecord[]) {
    const storedIds = new Set(stored.map((bookmark) => bookmark.deviceId))
    bookmarks.value = [...stored, ...bookmarks.value.filter((bookmark) => !storedIds.has(bookmark.deviceId))]
    loaded = true
    synchronise()
    if (savePending) save()
  }

  void readSetting(BOOKMARKS_KEY, normaliseBookmarks).then(onLoaded, () => onLoaded([]))
  watch(deviceRows, synchronise)

  const isBookmarked = (deviceId: string) => bookmarkedIds.value.has(deviceId)

  function toggleBookmark(deviceId: string) {
    if (isBookmarked(deviceId)) {
      bookmarks.value = bookmarks.value.filter((bookmark) => bookmark.deviceId !== deviceId)
      save()
      return
    }
    const row = deviceRows.value.find((candidate) => candidate.deviceId === deviceId)
    if (!row) return
    bookmarks.value = [...bookmarks.value, bookmarkFromRow(row)]
    save()
  }

  const offlineRows = computed(() => {
    const ids = bookmarkedIds.value
    if (ids.size === 0) return []
    const streamed = new Set<string>()
    for (const row of deviceRows.value) if (ids.has(row.deviceId)) streamed.add(row.deviceId)
    return bookmarks.value.filter((bookmark) => !streamed.has(bookmark.deviceId)).map(offlineRow)
  })

  return { isBookmarked, toggleBookmark, offlineRows }
}
