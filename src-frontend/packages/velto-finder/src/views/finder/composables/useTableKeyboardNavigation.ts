// The device table's keys: arrows, Home and End move the selection, Space and
// Cmd/Ctrl+B bookmark, Escape clears and Enter connects.
import { toValue } from 'vue'
import type { MaybeRefOrGetter, Ref } from 'vue'
import { useWindowListener } from '../../../composables/useWindowListener'
import { isMacOS } from '../../../shell/platform'
import { bodyRows, revealRow, rowKeyOf } from '../tableDom'
import type { DeviceRow } from '../device'

export interface TableKeyboardOptions<T extends DeviceRow> {
  selection: Ref<T | null>
  // The table's rows in display order, to turn a row on the page into its data.
  rows: MaybeRefOrGetter<readonly T[]>
  // The table's root element.
  table: MaybeRefOrGetter<HTMLElement | null>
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

function preventAndStop(event: Event) {
  event.preventDefault()
  event.stopPropagation()
}

export function useTableKeyboardNavigation<T extends DeviceRow>(options: TableKeyboardOptions<T>): void {
  const { selection, open, clear, bookmark } = options

  const focusedRow = (rows: HTMLTableRowElement[]) => rows.find((row) => row === document.activeElement) ?? null

  function move(key: string) {
    const table = toValue(options.table)
    const rows = bodyRows(table)
    if (rows.length === 0) return
    const selectedKey = selection.value?.rowKey
    const current = focusedRow(rows) ?? rows.find((row) => selectedKey !== undefined && rowKeyOf(row) === selectedKey)
    const target = rows[moveTarget(key, current ? rows.indexOf(current) : -1, rows.length)]
    target.focus({ preventScroll: true })
    const targetKey = rowKeyOf(target)
    if (selection.value?.rowKey !== targetKey) {
      const data = toValue(options.rows).find((row) => row.rowKey === targetKey)
      if (data) selection.value = data
    }
    revealRow(table, target)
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
      move(event.key)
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
