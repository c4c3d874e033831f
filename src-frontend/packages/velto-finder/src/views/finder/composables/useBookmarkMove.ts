// Bookmarking moves a row into or out of the bookmarked group at the top; the
// rows glide to their new places instead of jumping there.
import { nextTick, onBeforeUnmount, toValue } from 'vue'
import type { MaybeRefOrGetter } from 'vue'
import { MOVE_COPY, ROW_MARKER, bodyRows, rowKeyOf, scrollContainer } from '../tableDom'

export const MOVE_DURATION = 400
export const MOVE_DELAY = 100
export const MOVE_EASING = 'cubic-bezier(0.4, 0, 0.2, 1)'

const prefersReducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false

function glide(element: Element, offset: number): Animation {
  return element.animate([{ transform: `translateY(${offset}px)` }, { transform: 'translateY(0)' }], {
    duration: MOVE_DURATION,
    delay: MOVE_DELAY,
    easing: MOVE_EASING,
    // Held at its old place during the delay.
    fill: 'backwards',
  })
}

// The toggled row drawn in a table of its own over the real one, so that it passes
// over the rows it crosses; the real row keeps its place, hidden.
function floatingCopy(row: HTMLTableRowElement, container: HTMLElement): HTMLTableElement {
  const table = row.closest('table')!
  const copy = document.createElement('table')
  copy.className = table.className
  copy.setAttribute(MOVE_COPY, '')
  const body = document.createElement('tbody')
  body.className = row.parentElement?.className ?? ''
  const clone = row.cloneNode(true) as HTMLTableRowElement
  for (const attribute of ['tabindex', 'aria-rowindex', 'data-p-index']) clone.removeAttribute(attribute)
  for (const element of [clone, ...clone.querySelectorAll('*')]) {
    element.removeAttribute('id')
    element.removeAttribute(ROW_MARKER)
  }
  ;[...row.cells].forEach((cell, i) => {
    const copied = clone.cells[i]
    if (copied) copied.style.width = `${cell.getBoundingClientRect().width}px`
  })
  body.append(clone)
  copy.append(body)
  const place = row.getBoundingClientRect()
  const origin = container.getBoundingClientRect()
  Object.assign(copy.style, {
    position: 'absolute',
    top: `${place.top - origin.top - container.clientTop + container.scrollTop}px`,
    left: `${place.left - origin.left - container.clientLeft + container.scrollLeft}px`,
    width: `${place.width}px`,
    tableLayout: 'fixed',
    zIndex: '0',
    pointerEvents: 'none',
    margin: '0',
  })
  container.append(copy)
  return copy
}

export function useBookmarkMove(table: MaybeRefOrGetter<HTMLElement | null>) {
  let running: Animation[] = []

  // While rows glide, what lies under the pointer is not what the user aimed at.
  const isMoving = () => running.some((animation) => animation.playState === 'running')

  function settleRunning() {
    for (const animation of running.splice(0)) animation.finish()
  }

  async function animateBookmarkMove(rowKey: string, change: () => void): Promise<void> {
    // A move still under way would distort where the rows are now.
    settleRunning()
    const before = new Map<string, number>()
    for (const row of bodyRows(toValue(table))) {
      const key = rowKeyOf(row)
      if (key !== null) before.set(key, row.getBoundingClientRect().top)
    }
    const focused = document.activeElement
    change()
    await nextTick()
    // Moving a row in the page takes the focus from it; the keys go on from there.
    if (focused instanceof HTMLElement && focused.isConnected && document.activeElement !== focused) {
      const now = document.activeElement
      if (now === null || now === document.body) focused.focus({ preventScroll: true })
    }
    const root = toValue(table)
    const container = scrollContainer(root)
    if (!container || prefersReducedMotion() || typeof Element.prototype.animate !== 'function') return
    for (const row of bodyRows(root)) {
      const key = rowKeyOf(row)
      const old = key === null ? undefined : before.get(key)
      if (old === undefined) continue
      const offset = old - row.getBoundingClientRect().top
      if (offset === 0) continue
      if (key !== rowKey) {
        running.push(glide(row, offset))
        continue
      }
      const copy = floatingCopy(row, container)
      row.style.visibility = 'hidden'
      // Above the hidden row, the selected row's accent must not show on the border.
      const above = row.previousElementSibling instanceof HTMLTableRowElement ? [...row.previousElementSibling.cells] : []
      for (const cell of above) cell.style.borderBottomColor = 'var(--p-datatable-body-cell-border-color)'
      const animation = glide(copy, offset)
      running.push(animation)
      const restore = () => {
        copy.remove()
        row.style.visibility = ''
        for (const cell of above) cell.style.borderBottomColor = ''
      }
      animation.addEventListener('finish', restore, { once: true })
      animation.addEventListener('cancel', restore, { once: true })
    }
  }

  onBeforeUnmount(settleRunning)

  return { animateBookmarkMove, isMoving }
}
