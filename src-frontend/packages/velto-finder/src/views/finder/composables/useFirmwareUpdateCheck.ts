// Which streamed devices run firmware older than their channel's newest release.
import { computed, onScopeDispose, shallowRef, watch } from 'vue'
import type { Ref } from 'vue'
import { fetch } from '../../../bridge'
import { indexReleaseLists, newerRelease, newestVersion } from '../releases'
import type { DeviceRow } from '../device'

export const RELEASE_RECHECK_INTERVAL = 3_600_000

export interface FirmwareUpdateCheck {
  updateByDevice: Readonly<Ref<ReadonlyMap<string, string>>>
  recheckUpdates: () => void
}

export function useFirmwareUpdateCheck(deviceRows: Readonly<Ref<readonly DeviceRow[]>>): FirmwareUpdateCheck {
  const latestByUrl = shallowRef(new Map<string, string>())
  const requestedUrls = new Set<string>()

  async function readReleaseList(url: string) {
    try {
      const response = await fetch(url)
      if (response.status < 200 || response.status > 299) throw new Error(`${url} answered ${response.status}`)
      const newest = newestVersion(await response.json())
      latestByUrl.value = new Map(latestByUrl.value).set(url, newest)
    } catch (error) {
      requestedUrls.delete(url)
      console.error('Failed to read the release list:', error)
    }
  }

  function checkReleases(rows: readonly DeviceRow[]) {
    for (const url of indexReleaseLists(rows).urls) {
      if (requestedUrls.has(url)) continue
      requestedUrls.add(url)
      void readReleaseList(url)
    }
  }

  function recheckUpdates() {
    requestedUrls.clear()
    checkReleases(deviceRows.value)
  }

  checkReleases(deviceRows.value)
  watch(deviceRows, checkReleases)
  const timer = setInterval(recheckUpdates, RELEASE_RECHECK_INTERVAL)
  onScopeDispose(() => clearInterval(timer))

  const updateByDevice = computed(() => {
    const updates = new Map<string, string>()
    const lists = indexReleaseLists(deviceRows.value)
    for (const row of deviceRows.value) {
      const url = lists.urlOf(row)
      const newer = newerRelease((url && latestByUrl.value.get(url)) || '', row.version)
      if (newer) updates.set(row.id, newer)
    }
    return updates
  })

  return { updateByDevice, recheckUpdates }
}
