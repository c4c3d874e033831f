/** Shown where a value is missing. */
export const DEFAULT_VALUE = '-'
