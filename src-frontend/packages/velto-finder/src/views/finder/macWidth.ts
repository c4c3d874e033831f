// How wide a MAC address can be. Devices announce it in either case, and the glyphs
// of hex letters differ in width (upper-case "D" is far wider than a digit). A MAC
// address is 12 hex digits and 5 colons, so the widest one repeats the widest digit:
// laying out one such text per digit and taking the widest measures it in the page's
// own font, whatever that is.

export const HEX_DIGITS = '0123456789abcdefABCDEF'

const MAC_GROUPS = 6

// One MAC address per hex digit, made of that digit alone: "00:00:…", …, "FF:FF:…".
export function uniformMacTexts(): string[] {
  return [...HEX_DIGITS].map((digit) => Array.from({ length: MAC_GROUPS }, () => digit + digit).join(':'))
}

// The MAC column's width for a widest text of `textWidth` px (0: not measured yet,
// so the column is left to the table), with the cell's padding on both sides.
export function macColumnWidth(textWidth: number): string | undefined {
  if (!(textWidth > 0)) return undefined
  return `calc(${Math.ceil(textWidth)}px + 2 * var(--p-datatable-body-cell-padding))`
}
