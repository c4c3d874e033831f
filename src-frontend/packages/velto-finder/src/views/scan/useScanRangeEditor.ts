import { computed, nextTick, onMounted, ref, watch } from 'vue'
import { getScanRange, setScanRange } from '../../bridge'
import {
  countUncoveredHosts,
  ipv4ToNumber,
  isValidIPv4,
  listInterfaces,
  pickDefaultInterface,
  type NetworkInterface,
} from '../../networkInterfaces'
import { readSetting, writeSetting } from '../../shell/settings'
import { closeCurrentWindow } from '../../shell/windows'
import { isSameRange, sanitizeSavedRanges, SAVED_RANGES_KEY, type SavedRange } from './savedRanges'

/** The most addresses of a range that may lie outside every interface's range; the native limit too. */
export const maxSweepHosts = 1024

function isRangePair(value: unknown): value is [string, string] {
  return Array.isArray(value) && value.length === 2 && value.every((address) => typeof address === 'string')
}

/** The scanner's state: interface choice, the from/to fields, saved ranges and the hand-over to the native side. */
export function useScanRangeEditor() {
  const interfaces = ref<NetworkInterface[]>([])
  const selectedInterface = ref('')
  const currentInterface = computed(() => interfaces.value.find((entry) => entry.name === selectedInterface.value))

  const savedRanges = ref<SavedRange[]>([])
  const from = ref('')
  const to = ref('')
  const errorMessage = ref('')

  const selectedRangeIndex = computed(() => {
    const index = savedRanges.value.findIndex((entry) => isSameRange(entry, from.value, to.value))
    return index < 0 ? null : index
  })
  const selectValue = ref<number | null>(selectedRangeIndex.value)
  watch(selectedRangeIndex, (index) => {
    selectValue.value = index
  })
  const isCurrentRangeSaved = computed(() => selectedRangeIndex.value !== null)

  const isFromMalformed = computed(() => from.value !== '' && !isValidIPv4(from.value))
  const isToMalformed = computed(() => to.value !== '' && !isValidIPv4(to.value))

  // Null unless both fields are addresses in order.
  const uncoveredHosts = computed(() => {
    if (!isValidIPv4(from.value) || !isValidIPv4(to.value)) return null
    const start = ipv4ToNumber(from.value)
    const end = ipv4ToNumber(to.value)
    if (start > end) return null
    // Every listed interface counts as covered, whichever one is selected.
    return countUncoveredHosts(start, end, interfaces.value)
  })
  const isValidRange = computed(() => uncoveredHosts.value !== null && uncoveredHosts.value <= maxSweepHosts)
  const isRangeTooLarge = computed(() => uncoveredHosts.value !== null && uncoveredHosts.value > maxSweepHosts)
  const isRangeMalformed = computed(
    () =>
      !isFromMalformed.value && !isToMalformed.value && from.value !== '' && to.value !== '' && !isValidRange.value,
  )

  // A rejection speaks of the fields as they were; any edit makes it stale.
  watch([from, to], () => {
    errorMessage.value = ''
  })

  function applyInterfaceRange() {
    from.value = currentInterface.value?.range_start ?? ''
    to.value = currentInterface.value?.range_end ?? ''
  }

  function storeSavedRanges(list: SavedRange[]) {
    savedRanges.value = list
    void writeSetting(SAVED_RANGES_KEY, list)
  }

  function handleSelectInterface(name: string) {
    selectedInterface.value = name
    applyInterfaceRange()
  }

  async function handleSelectSavedRange(value: number | null) {
    selectValue.value = value
    const entry = value === null ? undefined : savedRanges.value[value]
    if (entry) {
      from.value = entry.from
      to.value = entry.to
    } else if (value === null) {
      applyInterfaceRange()
    }
    // The blank choice may land on a saved range (the interface's own); show whichever entry the fields equal.
    await nextTick()
    selectValue.value = selectedRangeIndex.value
  }

  function handleSave() {
    if (!isValidRange.value) return
    const entry: SavedRange = { from: from.value, to: to.value }
    storeSavedRanges([entry, ...savedRanges.value.filter((saved) => !isSameRange(saved, entry.from, entry.to))])
  }

  function handleDeleteSavedRange() {
    const index = selectedRangeIndex.value
    if (index === null) return
    storeSavedRanges(savedRanges.value.filter((_, at) => at !== index))
  }

  function handleReset() {
    applyInterfaceRange()
    errorMessage.value = ''
  }

  async function handleScan() {
    if (!isValidRange.value) return
    try {
      await setScanRange(from.value, to.value)
    } catch (rejection) {
      errorMessage.value = String(rejection)
      return
    }
    await closeCurrentWindow()
  }

  onMounted(async () => {
    const [saved, listed] = await Promise.all([readSetting(SAVED_RANGES_KEY, sanitizeSavedRanges), listInterfaces()])
    savedRanges.value = saved
    interfaces.value = listed
    const preferred = pickDefaultInterface(listed)
    if (preferred) handleSelectInterface(preferred.name)
    const inForce = await getScanRange().catch(() => null)
    if (isRangePair(inForce)) {
      from.value = inForce[0]
      to.value = inForce[1]
    }
  })

  return {
    interfaces,
    selectedInterface,
    currentInterface,
    savedRanges,
    selectedRangeIndex,
    selectValue,
    isCurrentRangeSaved,
    from,
    to,
    errorMessage,
    isValidRange,
    isFromMalformed,
    isToMalformed,
    isRangeMalformed,
    isRangeTooLarge,
    maxSweepHosts,
    handleSelectInterface,
    handleSelectSavedRange,
    handleSave,
    handleDeleteSavedRange,
    handleReset,
    handleScan,
  }
}
