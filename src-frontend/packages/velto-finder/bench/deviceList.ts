// 1,000 services through the device list's data composables, chained as the
// view chains them, with the native side replaced by an in-page transport.
// Reports times and ratios against a floor measured in the same run.
import { computed, createApp, defineComponent, h, nextTick } from 'vue'
import type { ComputedRef } from 'vue'
import { setTransport } from '../src/bridge'
import { useBookmarks } from '../src/views/finder/composables/useBookmarks'
import { useDeviceDiscovery } from '../src/views/finder/composables/useDeviceDiscovery'
import type { DeviceDiscovery } from '../src/views/finder/composables/useDeviceDiscovery'
import { useDeviceSearch } from '../src/views/finder/composables/useDeviceSearch'
import { useFirmwareUpdateCheck } from '../src/views/finder/composables/useFirmwareUpdateCheck'
import { useSortPreference } from '../src/views/finder/composables/useSortPreference'
import { sortRows, withSortKeys } from '../src/views/finder/sorting'
import type { DeviceRow } from '../src/views/finder/device'

const SERVICES = 1000
const UPSERT_RUNS = 200
const SEARCH_ROUNDS = 10
const KEYSTROKES = ['k', 'ki', 'kiv', 'kiv-', 'kiv-1', 'kiv-12', 'kiv-1', 'kiv-', 'kiv', '198.18', '198.18.1', '1.1', 'stable', 'k7', '']

interface Ipc {
  channel(id: number, messageJson: string): boolean
}

export interface BenchResult {
  first: number
  firstFloor: number
  upsertMean: number
  upsertFloor: number
  searchMean: number
  searchFloor: number
  rows: number
}

export function service(i: number, version = `1.${i % 20}.${i % 7}`) {
  return {
    id: `kiv-${i}._kiv._tcp.local.`,
    name: `kiv-${i}`,
    service_type: '_kiv._tcp.local.',
    hostname: `kiv-${i}.local`,
    addresses: [`198.18.${i >> 8}.${i & 255}`],
    port: 49502,
    txt_records: {
      device_id: `D-${i}`,
      platform_ver: version,
      channel: ['stable', 'testing', 'unstable'][i % 3],
      model: `K${i % 12}`,
      platform: 'kiv-x86',
      lifecycle: 'ready',
      health: i % 10 ? 'healthy' : 'unhealthy',
      if0_ipv4: `198.18.${i >> 8}.${i & 255}`,
      if0_mac: `02:00:00:00:${(i >> 8).toString(16).padStart(2, '0')}:${(i & 255).toString(16).padStart(2, '0')}`,
    },
  }
}

const upsert = (i: number, version?: string) => JSON.stringify({ type: 'upsert', generation: 0, service: service(i, version) })

// Means over many runs: WebKit's clock has a coarse grain.
function meanTime(runs: number, work: (run: number) => void): number {
  const start = performance.now()
  for (let run = 0; run < runs; run++) work(run)
  return (performance.now() - start) / runs
}

function installTransport(): () => number {
  let watchChannel = -1
  let nextListener = 1
  setTransport(async (message) => {
    const { cmd, args } = message as { cmd: string; args?: Record<string, unknown> }
    if (cmd === 'watch_devices') {
      watchChannel = (args?.onEvent as { __channel__: number }).__channel__
      return new Promise(() => {})
    }
    if (cmd === 'plugin:event|listen') return JSON.stringify({ ok: nextListener++ })
    if (cmd.startsWith('plugin:http|')) return JSON.stringify({ err: 'no network in the benchmark' })
    return JSON.stringify({ ok: null })
  })
  return () => watchChannel
}

interface Chain {
  discovery: DeviceDiscovery
  searchQuery: { value: string }
  displayRows: ComputedRef<DeviceRow[]>
}

function mountChain(): { chain: Chain; unmount: () => void } {
  let chain!: Chain
  const app = createApp(
    defineComponent({
      setup() {
        const discovery = useDeviceDiscovery()
        const { deviceRows, isSettling, addressIndexByDevice } = discovery
        const { isBookmarked, offlineRows } = useBookmarks(deviceRows)
        const listRows = computed(() =>
          withSortKeys([...deviceRows.value, ...(isSettling.value ? [] : offlineRows.value)], addressIndexByDevice.value),
        )
        const { searchQuery, matchedRows } = useDeviceSearch(listRows)
        useFirmwareUpdateCheck(deviceRows)
        const { sortField, sortOrder } = useSortPreference()
        const displayRows = computed(() => sortRows(matchedRows.value, { field: sortField.value, order: sortOrder.value }, isBookmarked))
        chain = { discovery, searchQuery, displayRows }
        return () => h('div')
      },
    }),
  )
  app.mount(document.createElement('div'))
  return { chain, unmount: () => app.unmount() }
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

// What any implementation pays: decoding the messages and ordering the names.
function floors(messages: string[]) {
  const collator = new Intl.Collator('en', { numeric: true })
  let start = performance.now()
  const names = messages.map((text) => (JSON.parse(text) as { service: { name: string } }).service.name)
  names.sort(collator.compare)
  const firstFloor = performance.now() - start

  const keys = names.map((_, i) => i)
  const upsertFloor = meanTime(UPSERT_RUNS, (run) => {
    JSON.parse(messages[run % messages.length])
    ;[...keys].sort((a, b) => a - b)
  })

  const texts = messages.map((text) => text.toLowerCase())
  const searchFloor = meanTime(SEARCH_ROUNDS * KEYSTROKES.length, (run) => {
    const query = KEYSTROKES[run % KEYSTROKES.length]
    texts.filter((text) => text.includes(query))
  })
  return { firstFloor, upsertFloor, searchFloor }
}

export async function runBench(): Promise<BenchResult> {
  const quiet = console.error
  console.error = () => {}
  const channelOf = installTransport()
  const ipc = (window as unknown as { __VELTO_IPC__: Ipc }).__VELTO_IPC__
  const { chain, unmount } = mountChain()
  try {
    await settle()
    const channel = channelOf()
    const order = Array.from({ length: SERVICES }, (_, i) => (i * 7919) % SERVICES)
    const messages = order.map((i) => upsert(i))
    const floor = floors(messages)

    let start = performance.now()
    for (const text of messages) ipc.channel(channel, text)
    await nextTick()
    const rows = chain.displayRows.value.length
    const first = performance.now() - start

    // The reactive chain is awaited once per upsert, as a view would see it.
    start = performance.now()
    for (let run = 0; run < UPSERT_RUNS; run++) {
      ipc.channel(channel, upsert((run * 37) % SERVICES, `2.${run}.0`))
      await nextTick()
      void chain.displayRows.value.length
    }
    const upsertMean = (performance.now() - start) / UPSERT_RUNS

    const searchMean = meanTime(SEARCH_ROUNDS * KEYSTROKES.length, (run) => {
      chain.searchQuery.value = KEYSTROKES[run % KEYSTROKES.length]
      void chain.displayRows.value.length
    })

    return {
      first,
      firstFloor: floor.firstFloor,
      upsertMean,
      upsertFloor: floor.upsertFloor,
      searchMean,
      searchFloor: floor.searchFloor,
      rows,
    }
  } finally {
    unmount()
    setTransport(null)
    console.error = quiet
  }
}

export function report(where: string, result: BenchResult): string {
  const ms = (value: number) => `${value.toFixed(2)} ms`
  const ratio = (value: number, floor: number) => `${(value / Math.max(floor, 0.001)).toFixed(1)}x floor`
  return [
    `device list data, ${SERVICES} services, ${where}`,
    `  first upsert to sorted, searched rows current: ${ms(result.first)} (${ratio(result.first, result.firstFloor)}; goal < 100 ms; ${result.rows} rows)`,
    `  one upsert among ${SERVICES}: mean ${ms(result.upsertMean)} over ${UPSERT_RUNS} (${ratio(result.upsertMean, result.upsertFloor)}; goal < 5 ms)`,
    `  one search keystroke over ${SERVICES} rows: mean ${ms(result.searchMean)} over ${SEARCH_ROUNDS * KEYSTROKES.length} (${ratio(result.searchMean, result.searchFloor)}; goal < 20 ms)`,
  ].join('\n')
}
