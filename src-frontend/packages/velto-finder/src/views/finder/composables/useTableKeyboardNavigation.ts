// The device table's keys: arrows, Home and End move the selection, Space and
// Cmd/Ctrl+B bookmark, Escape clears and Enter connects.
import { nextTick, toValue } from 'vue'
import type { MaybeRefOrGetter, Ref } from 'vue'
import { useWindowListener } from '../../../composables/useWindowListener'
import { isMacOS } from '../../../shell/platform'
import { bodyRows, revealIndex, revealRow, rowKeyOf } from '../tableDom'
import type { DeviceRow } from '../device'

export interface TableKeyboardOptions<T extends DeviceRow> {
  selection: Ref<T | null>
  // The table's rows in display order, to turn a row on the page into its data.
  rows: MaybeRefOrGetter<readonly T[]>
  // The table's root element.
  table: MaybeRefOrGetter<HTMLElement | null>
  // The height of one row: the table draws only the rows in sight.
  rowHeight: number
  open: (row: T) => void
  clear: () => void
  bookmark: (row: T) => void
}

const FORM_FIELDS = 'input, textarea, select, [role="listbox"], [role="combobox"]'
const BUTTON_LIKE = 'button, a, [role="button"], th[data-p-sortable-column="true"]'

export const isInFormField = (element: Element | null) => element?.closest(FORM_FIELDS) != null
// Such an element has its own use for Space and Enter.
export const isButtonLike = (element: Element | null) => element?.matches(BUTTON_LIKE) ?? false

const MOVES = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End'])

// Where a move from row `current` (-1: none) among `count` rows lands.
export function moveTarget(key: string, current: number, count: number): number {
  if (key === 'Home') return 0
  if (key === 'End') return count - 1
  if (current < 0) return 0
  return key === 'ArrowDown' ? Math.min(current + 1, count - 1) : Math.max(current - 1, 0)
}

// A drawn row comes within a few frames of being scrolled into sight.
const DRAW_WAIT_FRAMES = 10

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

function preventAndStop(event: Event) {
  event.preventDefault()
  event.stopPropagation()
}

export function useTableKeyboardNavigation<T extends DeviceRow>(options: TableKeyboardOptions<T>): void {
  const { selection, open, clear, bookmark } = options

  const focusedRow = (rows: HTMLTableRowElement[]) => rows.find((row) => row === document.activeElement) ?? null
  // Where a move still on its way to a row not drawn yet goes on from.
  let movingTo: string | null = null

  async function drawnRow(table: HTMLElement | null, rowKey: string, index: number): Promise<HTMLTableRowElement | null> {
    const find = () => bodyRows(table).find((row) => rowKeyOf(row) === rowKey) ?? null
    let row = find()
    if (row) return row
    revealIndex(table, index, options.rowHeight)
    for (let wait = 0; wait < DRAW_WAIT_FRAMES && !row; wait++) {
      await frame()
      await nextTick()
      row = find()
    }
    return row
  }

  async function move(key: string) {
    const table = toValue(options.table)
    const rows = toValue(options.rows)
    if (rows.length === 0) return
    const focused = focusedRow(bodyRows(table))
    const fromKey = movingTo ?? (focused ? rowKeyOf(focused) : (selection.value?.rowKey ?? null))
    const index = moveTarget(key, fromKey === null ? -1 : rows.findIndex((row) => row.rowKey === fromKey), rows.length)
    const target = rows[index]
    if (selection.value?.rowKey !== target.rowKey) selection.value = target
    movingTo = target.rowKey
    const row = await drawnRow(table, target.rowKey, index)
    if (movingTo !== target.rowKey) return
    movingTo = null
    if (!row) return
    row.focus({ preventScroll: true })
    revealRow(table, row)
  }

  function onKeydown(event: KeyboardEvent) {
    const modifier = isMacOS() ? event.metaKey : event.ctrlKey
    if (modifier && event.key === 'b') {
      preventAndStop(event)
      if (selection.value && !event.repeat) bookmark(selection.value)
      return
    }
    const active = document.activeElement
    if (isInFormField(active)) return
    if (MOVES.has(event.key)) {
      preventAndStop(event)
      void move(event.key)
      return
    }
    if (event.key === ' ') {
      if (isButtonLike(active)) return
      preventAndStop(event)
      if (selection.value && !event.repeat) bookmark(selection.value)
      return
    }
    if (event.key === 'Escape') {
      const focused = focusedRow(bodyRows(toValue(options.table)))
      if (!focused && !selection.value) return
      preventAndStop(event)
      focused?.blur()
      clear()
      return
    }
    if (event.key === 'Enter') {
      const selected = selection.value
      if (!selected || isButtonLike(active)) return
      preventAndStop(event)
      open(selected)
    }
  }

  useWindowListener('keydown', onKeydown, { capture: true })
}
