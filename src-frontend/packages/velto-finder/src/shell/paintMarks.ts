// User-timing marks that the launch benchmark reads; nothing else does. A mark is
// set on the second animation frame after the change, which starts only once the
// first one is on screen.

export const FIRST_PAINT_MARK = 'velto:first-paint'
export const FIRST_ROW_MARK = 'velto:first-row'

export function markAfterPaint(name: string): void {
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(name)))
}
