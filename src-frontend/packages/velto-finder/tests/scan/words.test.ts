import { describe, expect, it } from 'vitest'
import { splitWords } from '../../src/views/scan/words'

describe('splitWords', () => {
  it.each([
    ['Masque de sous-réseau', [['Masque', true], [' ', false], ['de', true], [' ', false], ['sous-réseau', true]]],
    ['IP-Adresse', [['IP-Adresse', true]]],
    ['(1) Choisir l’interface réseau', [['(1)', true], [' ', false], ['Choisir', true], [' ', false], ['l’interface', true], [' ', false], ['réseau', true]]],
    ['(1) ネットワークインターフェースを選択', [['(1)', true], [' ', false], ['ネットワークインターフェースを選択', false]]],
    ['(2) 设置 IP 范围', [['(2)', true], [' ', false], ['设置', false], [' ', false], ['IP', true], [' ', false], ['范围', false]]],
    ['서브넷 마스크', [['서브넷', true], [' ', false], ['마스크', true]]],
    [' two  spaces ', [[' ', false], ['two', true], ['  ', false], ['spaces', true], [' ', false]]],
    ['', []],
  ])('%j', (text, pieces) => {
    const split = splitWords(text)
    expect(split.map((piece) => [piece.text, piece.whole])).toEqual(pieces)
    expect(split.map((piece) => piece.text).join('')).toBe(text)
  })
})
