import { describe, expect, it } from 'vitest'
import { HEX_DIGITS, macColumnWidth, uniformMacTexts } from '../../src/views/finder/macWidth'

// Advance widths of a sans-serif font (in em): upper-case hex letters are wider than
// digits, lower-case ones narrower or about the same.
const ADVANCE: Record<string, number> = {
  ...Object.fromEntries([...'0123456789'].map((digit) => [digit, 0.636])),
  a: 0.613, b: 0.635, c: 0.55, d: 0.635, e: 0.615, f: 0.352,
  A: 0.684, B: 0.686, C: 0.698, D: 0.77, E: 0.632, F: 0.575,
  ':': 0.337,
}
const widthOf = (text: string) => [...text].reduce((sum, glyph) => sum + ADVANCE[glyph], 0)

describe('uniformMacTexts', () => {
  it('gives one MAC address of 12 hex digits and 5 colons per hex digit of either case', () => {
    const texts = uniformMacTexts()
    expect(texts).toHaveLength(HEX_DIGITS.length)
    for (const text of texts) expect(text).toMatch(/^([0-9a-fA-F])\1(:\1\1){5}$/)
    expect(new Set(texts.map((text) => text[0]))).toEqual(new Set('0123456789abcdefABCDEF'))
    expect(texts).toContain('DD:DD:DD:DD:DD:DD')
  })

  it('holds the widest of any MAC address that a device may announce', () => {
    const widest = Math.max(...uniformMacTexts().map(widthOf))
    const announced = ['88:88:88:88:88:88', 'dc:a6:32:ab:cd:ef', 'DC:A6:32:AB:CD:EF', 'DD:DD:DD:DD:DD:DD', 'Dd:DD:dD:0D:D9:DC']
    for (const mac of announced) expect(widthOf(mac)).toBeLessThanOrEqual(widest)
    expect(widest).toBe(widthOf('DD:DD:DD:DD:DD:DD'))
    expect(widest).toBeGreaterThan(widthOf('88:88:88:88:88:88') + 1)
  })
})

describe('macColumnWidth', () => {
  it.each([
    [0, undefined],
    [Number.NaN, undefined],
    [136, 'calc(136px + 2 * var(--p-datatable-body-cell-padding))'],
    [136.2, 'calc(137px + 2 * var(--p-datatable-body-cell-padding))'],
  ])('%s px of text gives %s', (width, column) => {
    expect(macColumnWidth(width)).toBe(column)
  })
})
