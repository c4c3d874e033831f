// One tooltip for every cell of the device table: an element with a `data-tip`
// text shows it on hover (with `data-tip-cut` only while its text is cut off).
// A tooltip per element would add a popup component to each of the table's
// many cells and redraw it with every change of the list.
import { computed, nextTick, ref, shallowRef } from 'vue'
import type { MaybeRefOrGetter } from 'vue'
import { useEventListener } from '@vueuse/core'

export const TIP = 'data-tip'
export const TIP_WHEN_CUT = 'data-tip-cut'

export const isCut = (element: HTMLElement) => element.offsetWidth < element.scrollWidth || element.offsetHeight < element.scrollHeight

function tipOf(target: EventTarget | null): { element: HTMLElement; text: string } | null {
  const element = target instanceof Element ? target.closest<HTMLElement>(`[${TIP}]`) : null
  const text = element?.getAttribute(TIP) ?? ''
  if (!element || text === '') return null
  if (element.hasAttribute(TIP_WHEN_CUT) && !isCut(element)) return null
  return { element, text }
}

export function useCellTooltip(host: MaybeRefOrGetter<HTMLElement | null>) {
  const content = ref('')
  const shown = ref(false)
  const box = shallowRef({ top: 0, left: 0, width: 0, height: 0 })
  let current: HTMLElement | null = null

  function hide() {
    current = null
    shown.value = false
  }

  async function onOver(event: MouseEvent) {
    const tip = tipOf(event.target)
    if (tip?.element === current) return
    hide()
    if (!tip) return
    current = tip.element
    // Hidden for one update first, so that the popup takes its place at the new element.
    await nextTick()
    if (current !== tip.element) return
    const { top, left, width, height } = tip.element.getBoundingClientRect()
    box.value = { top, left, width, height }
    content.value = tip.text
    shown.value = true
  }

  function onOut(event: MouseEvent) {
    if (current && !(event.relatedTarget instanceof Node && current.contains(event.relatedTarget))) hide()
  }

  useEventListener(host, 'mouseover', onOver)
  useEventListener(host, 'mouseout', onOut)
  // Scrolling moves the element away from its tooltip; pressing something starts other business.
  for (const type of ['scroll', 'mousedown', 'keydown'] as const) useEventListener(host, type, hide, { capture: true, passive: true })

  const tooltip = computed(() => ({ content: content.value, shown: shown.value, triggers: [] }))
  const anchorStyle = computed(() => ({
    top: `${box.value.top}px`,
    left: `${box.value.left}px`,
    width: `${box.value.width}px`,
    height: `${box.value.height}px`,
  }))

  return { tooltip, anchorStyle }
}
