/** An attribute flag counts when it is truthy or present without a value (`<x loading>`). */
export function isPresentFlag(value: unknown): boolean {
  return value === '' || Boolean(value)
}
