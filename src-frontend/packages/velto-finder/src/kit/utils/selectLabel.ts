export type OptionAccessor = string | ((option: unknown) => unknown) | undefined

function read(option: unknown, accessor: OptionAccessor): unknown {
  if (typeof accessor === 'function') return accessor(option)
  if (accessor === undefined || option === null || typeof option !== 'object') return undefined
  let value: unknown = option
  for (const key of accessor.split('.')) {
    if (value === null || typeof value !== 'object') return undefined
    value = (value as Record<string, unknown>)[key]
  }
  return value
}

function asText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b) || a === b) return true
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false
  try {
    return JSON.stringify(a) === JSON.stringify(b)
  } catch {
    return false
  }
}

/** The text a select shows for its current value. */
export function selectLabel(
  value: unknown,
  options: readonly unknown[] | undefined,
  optionLabel: OptionAccessor,
  optionValue: OptionAccessor,
): string {
  if (optionValue !== undefined) {
    if (optionLabel === undefined || !Array.isArray(options)) return asText(value)
    const match = options.find((option) => sameValue(read(option, optionValue), value))
    return match === undefined ? asText(value) : asText(read(match, optionLabel))
  }
  if (value !== null && typeof value === 'object') return asText(read(value, optionLabel))
  return asText(value)
}

/** True for a value a select treats as "nothing chosen". */
export function isEmptySelectValue(value: unknown): boolean {
  return value === null || value === undefined || value === ''
}
