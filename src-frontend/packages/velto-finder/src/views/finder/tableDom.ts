// Where the device table's rows are on the page: its keyboard and its bookmark
// animation find rows through the marker that each row's star button carries.

export const ROW_MARKER = 'data-row-key'
// The stand-in table that the bookmark animation lays over the real one.
export const MOVE_COPY = 'data-move-copy'

export function bodyRows(table: HTMLElement | null): HTMLTableRowElement[] {
  const body = table?.querySelector(`table:not([${MOVE_COPY}]) > tbody.p-datatable-tbody`)
  if (!body) return []
  return [...body.children].filter(
    (child): child is HTMLTableRowElement => child instanceof HTMLTableRowElement && child.querySelector(`[${ROW_MARKER}]`) !== null,
  )
}

export const rowKeyOf = (row: Element) => row.querySelector(`[${ROW_MARKER}]`)?.getAttribute(ROW_MARKER) ?? null

// The element that scrolls the rows: the virtual scroller when the table draws only the rows in sight.
export const scrollContainer = (table: HTMLElement | null) =>
  table?.querySelector<HTMLElement>('.p-virtualscroller') ?? table?.querySelector<HTMLElement>('.p-datatable-table-container') ?? null

const headerHeight = (container: HTMLElement) => container.querySelector('.p-datatable-thead')?.getBoundingClientRect().height ?? 0

// Scrolls the table just enough to show `row` in full below its sticky header.
export function revealRow(table: HTMLElement | null, row: HTMLElement): void {
  const container = scrollContainer(table)
  if (!container) return
  const view = container.getBoundingClientRect()
  const header = headerHeight(container)
  const top = view.top + container.clientTop + header
  const bottom = view.top + container.clientTop + container.clientHeight
  const box = row.getBoundingClientRect()
  if (box.top < top) container.scrollTop -= top - box.top
  else if (box.bottom > bottom) container.scrollTop += box.bottom - bottom
}

// Scrolls row `index` of rows `rowHeight` high into sight (below the header), whether
// it is drawn yet or not.
export function revealIndex(table: HTMLElement | null, index: number, rowHeight: number): void {
  const container = scrollContainer(table)
  if (!container) return
  const header = headerHeight(container)
  const top = header + index * rowHeight
  if (top < container.scrollTop + header) container.scrollTop = top - header
  else if (top + rowHeight > container.scrollTop + container.clientHeight) container.scrollTop = top + rowHeight - container.clientHeight
}
