// The device list view itself with 1,000 streamed services, the native side
// replaced by an in-page transport: the time from the messages to the painted
// table, and from one changed row, one search keystroke and one sort click to
// the next painted frame. Two references run in the same page: the floor, a
// plain table that draws the same rows in sight by hand, and the component
// library's own table with plain text cells fed the same way. Figures only.
import 'floating-vue/dist/style.css'
import '../src/style.css'
import FloatingVue from 'floating-vue'
import PrimeVue from 'primevue/config'
import PColumn from 'primevue/column'
import { computed, createApp, defineComponent, h, nextTick, ref, shallowRef } from 'vue'
import { createI18n } from 'vue-i18n'
import enUS from '../locales/en-US.json'
import { setTransport } from '../src/bridge'
import { DataTable, primeVueOptions } from '../src/kit'
import FinderView from '../src/views/finder/index.vue'
import { service as dataService } from './deviceList'

const SERVICES = 1000
const UPDATE_RUNS = 30
const SORT_CLICKS = 9
const KEYSTROKES = ['k', 'ki', 'kiv', 'kiv-1', 'kiv-12', 'kiv-1', 'kiv', '198.18.1', 'stable', 'K7', '']

interface Ipc {
  channel(id: number, messageJson: string): boolean
}

interface Timings {
  first: number
  update: number
  search: number
  sort: number
}

export interface TableBenchResult {
  rows: number
  view: Timings
  library: Timings
  floor: Timings
}

// One device in fifty has a second address, so that the table draws some address choices.
function service(i: number, version?: string) {
  const record = dataService(i, version)
  if (i % 50 !== 0) return record
  return { ...record, txt_records: { ...record.txt_records, if1_ipv4: `198.19.${i >> 8}.${i & 255}`, if1_mac: '02:00:00:00:ff:ff' } }
}

type Service = ReturnType<typeof service>

const upsert = (i: number, version?: string) => JSON.stringify({ type: 'upsert', generation: 0, service: service(i, version) })
// The order in which the native side streams them: not the display order.
const ARRIVAL = Array.from({ length: SERVICES }, (_, i) => (i * 7919) % SERVICES)
const changed = (run: number) => (run * 37) % SERVICES

// From the change to the next frame on the screen: the page's own updates run
// first, then style and layout, then the frame is drawn.
async function timed(work: () => void | Promise<void>): Promise<number> {
  const start = performance.now()
  await work()
  await nextTick()
  void document.body.offsetHeight
  await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
  return performance.now() - start
}

// Medians: other work on the machine makes single runs jump.
async function median(runs: number, work: (run: number) => void | Promise<void>): Promise<number> {
  const times: number[] = []
  for (let run = 0; run < runs; run++) times.push(await timed(() => work(run)))
  times.sort((a, b) => a - b)
  return times[Math.floor(times.length / 2)]
}

const ticks = async (count: number) => {
  for (let i = 0; i < count; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

const pageI18n = () => createI18n({ legacy: false, locale: 'en-US', messages: { 'en-US': enUS }, missingWarn: false, fallbackWarn: false })

function sizedHost(): HTMLElement {
  const host = document.createElement('div')
  Object.assign(host.style, { width: '800px', height: '600px', display: 'flex', flexDirection: 'column' })
  document.body.append(host)
  return host
}

function installTransport(): () => number {
  let watchChannel = -1
  let nextListener = 1
  setTransport(async (message) => {
    const { cmd, args } = message as { cmd: string; args?: Record<string, unknown> }
    const ok = (value: unknown) => JSON.stringify({ ok: value })
    switch (cmd) {
      case 'watch_devices':
        watchChannel = (args?.onEvent as { __channel__: number }).__channel__
        return new Promise(() => {})
      case 'plugin:event|listen':
        return ok(nextListener++)
      case 'get_update_channel':
        return ok('stable')
      case 'get_scan_range':
        return ok(['198.18.0.0', '198.18.3.255'])
      case 'plugin:store|load':
        return ok(1)
      case 'plugin:store|get':
        return ok({ exists: false, value: null })
    }
    if (cmd.startsWith('plugin:http|')) return JSON.stringify({ err: 'no network in the benchmark' })
    return ok(null)
  })
  return () => watchChannel
}

// The search box waits 250 ms after a keystroke by design; that wait is left out.
async function withoutSearchDebounce<T>(work: () => Promise<T>): Promise<T> {
  const original = window.setTimeout
  window.setTimeout = ((handler: TimerHandler, timeout?: number, ...rest: unknown[]) =>
    original(handler, timeout === 250 ? 0 : timeout, ...rest)) as typeof window.setTimeout
  try {
    return await work()
  } finally {
    window.setTimeout = original
  }
}

async function measureView(): Promise<Timings & { rows: number }> {
  const channelOf = installTransport()
  const ipc = (window as unknown as { __VELTO_IPC__: Ipc }).__VELTO_IPC__
  const host = sizedHost()
  const app = createApp(FinderView).use(FloatingVue).use(PrimeVue, primeVueOptions).use(pageI18n())
  app.mount(host)
  try {
    await ticks(20)
    const channel = channelOf()
    const messages = ARRIVAL.map((i) => upsert(i))
    const first = await timed(() => {
      for (const text of messages) ipc.channel(channel, text)
    })
    const rows = host.querySelectorAll('.finder-table tbody.p-datatable-tbody > tr [data-row-key]').length
    const update = await median(UPDATE_RUNS, (run) => void ipc.channel(channel, upsert(changed(run), `2.${run}.0`)))
    const input = host.querySelector<HTMLInputElement>('#finder-search')!
    const search = await withoutSearchDebounce(() =>
      median(KEYSTROKES.length, async (run) => {
        input.value = KEYSTROKES[run]
        input.dispatchEvent(new Event('input', { bubbles: true }))
        await ticks(1)
      }),
    )
    const header = host.querySelector<HTMLElement>('th[data-p-sortable-column="true"]')!
    const sort = await median(SORT_CLICKS, () => header.click())
    return { rows, first, update, search, sort }
  } finally {
    app.unmount()
    host.remove()
    setTransport(null)
  }
}

interface PlainRow {
  key: string
  name: string
  ip: string
  mac: string
  version: string
  model: string
}

const plainRow = (record: Service): PlainRow => ({
  key: record.id,
  name: record.name,
  ip: record.txt_records.if0_ipv4,
  mac: record.txt_records.if0_mac,
  version: record.txt_records.platform_ver,
  model: record.txt_records.model,
})

const collator = new Intl.Collator('en', { numeric: true })
const searchable = (row: PlainRow) => `${row.name} ${row.version} ${row.model} ${row.ip} ${row.mac}`.toLowerCase()

// The component library's table with text cells, fed, searched and sorted like the view.
async function measureLibrary(): Promise<Timings> {
  const host = sizedHost()
  const rows = shallowRef<PlainRow[]>([])
  const query = ref('')
  const sortField = ref<string | null>('name')
  const sortOrder = ref<number | null>(1)
  const shown = computed(() => {
    const matched = query.value === '' ? rows.value : rows.value.filter((row) => searchable(row).includes(query.value))
    const field = sortField.value as keyof PlainRow | null
    if (!field) return matched
    const sign = sortOrder.value === -1 ? -1 : 1
    return [...matched].sort((a, b) => collator.compare(a[field], b[field]) * sign)
  })
  const columns = ['name', 'ip', 'mac', 'version', 'model']
  const app = createApp(
    defineComponent(() => () =>
      h(
        DataTable,
        {
          value: shown.value,
          dataKey: 'key',
          selectionMode: 'single',
          lazy: true,
          removableSort: true,
          sortField: sortField.value ?? undefined,
          sortOrder: sortOrder.value ?? undefined,
          'onUpdate:sortField': (field: string | null) => (sortField.value = field),
          'onUpdate:sortOrder': (order: number | null) => (sortOrder.value = order),
          scrollable: true,
          scrollHeight: 'flex',
          virtualScrollerOptions: { itemSize: 36, numToleratedItems: 3 },
          tableStyle: { tableLayout: 'fixed' },
          style: { flex: '1 1 auto', minHeight: 0 },
        },
        { default: () => columns.map((field) => h(PColumn, { field, header: field, sortable: true })) },
      ),
    ),
  )
    .use(PrimeVue, primeVueOptions)
    .use(pageI18n())
  app.mount(host)
  try {
    await ticks(5)
    const records = ARRIVAL.map((i) => upsert(i))
    const first = await timed(() => {
      const list: PlainRow[] = []
      for (const text of records) list.push(plainRow((JSON.parse(text) as { service: Service }).service))
      rows.value = list
    })
    const update = await median(UPDATE_RUNS, (run) => {
      const fresh = plainRow((JSON.parse(upsert(changed(run), `2.${run}.0`)) as { service: Service }).service)
      rows.value = rows.value.map((row) => (row.key === fresh.key ? fresh : row))
    })
    const search = await median(KEYSTROKES.length, (run) => void (query.value = KEYSTROKES[run].toLowerCase()))
    const header = host.querySelector<HTMLElement>('th[data-p-sortable-column="true"]')!
    const sort = await median(SORT_CLICKS, () => header.click())
    return { first, update, search, sort }
  } finally {
    app.unmount()
    host.remove()
  }
}

// The floor: the rows in sight as a plain table built by hand from the same
// messages, searched and sorted the same way.
async function measureFloor(inSight: number): Promise<Timings> {
  const host = sizedHost()
  const table = document.createElement('table')
  Object.assign(table.style, { tableLayout: 'fixed', width: '100%' })
  host.append(table)
  let rows: PlainRow[] = []
  let query = ''
  let descending = false
  const draw = () => {
    const matched = query === '' ? rows : rows.filter((row) => searchable(row).includes(query))
    const ordered = [...matched].sort((a, b) => collator.compare(a.name, b.name) * (descending ? -1 : 1))
    const body = document.createElement('tbody')
    for (const row of ordered.slice(0, inSight)) {
      const tr = body.insertRow()
      for (const text of ['☆', row.name, row.ip, row.mac, row.version, row.model]) tr.insertCell().textContent = text
    }
    table.replaceChildren(body)
  }
  try {
    const records = ARRIVAL.map((i) => upsert(i))
    const first = await timed(() => {
      rows = records.map((text) => plainRow((JSON.parse(text) as { service: Service }).service))
      draw()
    })
    const update = await median(UPDATE_RUNS, (run) => {
      const fresh = plainRow((JSON.parse(upsert(changed(run), `2.${run}.0`)) as { service: Service }).service)
      rows = rows.map((row) => (row.key === fresh.key ? fresh : row))
      draw()
    })
    const search = await median(KEYSTROKES.length, (run) => {
      query = KEYSTROKES[run].toLowerCase()
      draw()
    })
    const sort = await median(SORT_CLICKS, () => {
      descending = !descending
      draw()
    })
    return { first, update, search, sort }
  } finally {
    host.remove()
  }
}

export async function runTableBench(): Promise<TableBenchResult> {
  ;(window as unknown as { __VELTO__: object }).__VELTO__ = { label: 'main', platform: 'linux' }
  document.body.style.margin = '0'
  const quiet = console.error
  // Release lists cannot be read here; their failure lines are not the subject.
  console.error = () => {}
  try {
    const { rows, ...view } = await measureView()
    const library = await measureLibrary()
    const floor = await measureFloor(rows)
    return { rows, view, library, floor }
  } finally {
    console.error = quiet
  }
}

export function tableReport(where: string, result: TableBenchResult): string {
  const ms = (value: number) => `${value.toFixed(1)} ms`
  const line = (what: string, key: keyof Timings, goal: number) =>
    `  ${what}: ${ms(result.view[key])} (goal < ${goal} ms); library's table ${ms(result.library[key])}, ` +
    `floor ${ms(result.floor[key])}; ${(result.view[key] / Math.max(result.library[key], 0.1)).toFixed(1)}x the library's, ` +
    `${(result.view[key] / Math.max(result.floor[key], 0.1)).toFixed(1)}x the floor`
  return [
    `device table view, ${SERVICES} services, ${where}; ${result.rows} rows drawn, medians`,
    line('messages to the first complete paint', 'first', 500),
    line(`one changed row to paint (${UPDATE_RUNS} runs)`, 'update', 50),
    line(`one search keystroke to paint, its 250 ms debounce left out (${KEYSTROKES.length} runs)`, 'search', 50),
    line(`one sort click to paint (${SORT_CLICKS} runs)`, 'sort', 50),
  ].join('\n')
}
