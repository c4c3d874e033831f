/** "delete-bin-5-line" -> "DeleteBin5LineIcon", "info2" -> "Info2Icon". */
export function iconComponentName(stem: string): string {
  const words = stem
    .split(/[-_]/)
    .filter((part) => part.length > 0)
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1).toLowerCase())
  return `${words.join('')}Icon`
}

/** The stem of an icon file path: "./svg/info2.svg" -> "info2". */
export function iconStem(path: string): string {
  const file = path.slice(path.lastIndexOf('/') + 1)
  return file.endsWith('.svg') ? file.slice(0, -'.svg'.length) : file
}

export interface SvgSource {
  width: string
  height: string
  viewBox: string
  body: string
}

/** Splits one of the kit's own SVG files into its size attributes and its inner markup. */
export function parseSvgSource(source: string): SvgSource {
  const open = /<svg\b([^>]*)>/i.exec(source)
  const close = source.lastIndexOf('</svg>')
  if (!open || close < open.index) {
    throw new Error('not an SVG document')
  }
  const attrs = open[1]
  const attr = (name: string) => new RegExp(`\\b${name}="([^"]*)"`).exec(attrs)?.[1]
  const viewBox = attr('viewBox') ?? '0 0 16 16'
  const [, , boxWidth = '16', boxHeight = '16'] = viewBox.split(/[\s,]+/)
  return {
    width: attr('width') ?? boxWidth,
    height: attr('height') ?? boxHeight,
    viewBox,
    body: source.slice(open.index + open[0].length, close).trim(),
  }
}
