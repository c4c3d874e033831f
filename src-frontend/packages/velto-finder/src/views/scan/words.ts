// A label in a narrow column may wrap between its words, never inside one: a line
// may otherwise break at the hyphen of "sous-réseau" or "IP-Adresse". Chinese and
// Japanese write no spaces between words and wrap between any two characters, so a
// run of their script stays free to wrap.

export interface TextPiece {
  text: string
  // Kept on one line.
  whole: boolean
}

const SPACELESS_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u

export function splitWords(text: string): TextPiece[] {
  return text
    .split(/(\s+)/)
    .filter((piece) => piece !== '')
    .map((piece) => ({ text: piece, whole: /\S/.test(piece) && !SPACELESS_SCRIPT.test(piece) }))
}
