// Pure rules of the keyboard and context-menu guards.
export type KeyLike = Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey'>

const TEXT_FIELDS = 'input, textarea'

/** F5, or R with Cmd or Ctrl (Shift or not); never with Alt held. */
export function isReloadKey(event: KeyLike): boolean {
  if (event.altKey) return false
  return event.key === 'F5' || (event.key.toLowerCase() === 'r' && (event.metaKey || event.ctrlKey))
}

/** Whether `target` is a text field or lies inside one. */
export function isTextInput(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(TEXT_FIELDS) !== null
}

/** The context menu is kept for text fields and for selected text. */
export function allowsContextMenu(target: EventTarget | null, selectedText: string): boolean {
  return isTextInput(target) || selectedText !== ''
}
