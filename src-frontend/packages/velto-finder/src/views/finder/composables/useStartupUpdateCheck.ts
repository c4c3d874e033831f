// At the device list's start: the update channel for the footer, then one update
// check that opens the update window only when an update is offered.
import { onMounted, ref } from 'vue'
import type { Ref } from 'vue'
import { getUpdateChannel, updaterCheck } from '../../../bridge'
import { openUpdateWindow } from '../../../shell/windows'

export function useStartupUpdateCheck(): { updateChannel: Readonly<Ref<string>> } {
  const updateChannel = ref('')

  onMounted(async () => {
    try {
      const channel = await getUpdateChannel()
      updateChannel.value = typeof channel === 'string' ? channel : ''
    } catch {
      updateChannel.value = ''
    }
    try {
      const update = await updaterCheck()
      if (update) await openUpdateWindow({ version: update.version, note: update.body })
    } catch (error) {
      console.error('Failed to check for updates:', error)
    }
  })

  return { updateChannel }
}
