import { h, markRaw, type Component, type FunctionalComponent } from 'vue'
import { iconComponentName, iconStem, parseSvgSource, type SvgSource } from './iconName'
import { remixSources } from './remix'

export { iconComponentName } from './iconName'

const ownSources = import.meta.glob<string>('./svg/*.svg', {
  query: '?raw',
  import: 'default',
  eager: true,
})

// The package's artwork has a 24-unit view box and no size; it is drawn at the kit's 16 px.
function remixSvg(source: string): SvgSource {
  return { ...parseSvgSource(source), width: '16', height: '16' }
}

// Every icon by file name, so that "eye-pressed.svg" sorts before "eye.svg" as files do.
const svgByFile = new Map<string, SvgSource>([
  ...Object.entries(ownSources).map(([path, source]) => [`${iconStem(path)}.svg`, parseSvgSource(source)] as const),
  ...Object.entries(remixSources).map(([path, source]) => [`${iconStem(path)}.svg`, remixSvg(source)] as const),
])

// Functional: an icon has no state, and a table draws many of them.
function makeIcon(name: string, svg: SvgSource): Component {
  const icon: FunctionalComponent = () =>
    // The markup is the kit's own static artwork, never outside text.
    h('svg', {
      xmlns: 'http://www.w3.org/2000/svg',
      width: svg.width,
      height: svg.height,
      viewBox: svg.viewBox,
      class: 'a-svg fill-current',
      innerHTML: svg.body,
    })
  icon.displayName = name
  return markRaw(icon)
}

/** Every icon of the kit by component name, in file order. */
export const icons: Readonly<Record<string, Component>> = Object.freeze(
  Object.fromEntries(
    [...svgByFile.keys()].sort().map((file) => {
      const name = iconComponentName(iconStem(file))
      return [name, makeIcon(name, svgByFile.get(file)!)]
    }),
  ),
)

/** An icon drawn like the kit's from one of the remixicon package's files, for a view that needs one the kit lacks. */
export function remixIcon(name: string, source: string): Component {
  return makeIcon(name, remixSvg(source))
}

function icon(name: string): Component {
  const found = icons[name]
  if (!found) {
    throw new Error(`missing kit icon ${name}`)
  }
  return found
}

export const SearchIcon = icon('SearchIcon')
export const CloseCircleFillIcon = icon('CloseCircleFillIcon')
export const ArrowDownSLineIcon = icon('ArrowDownSLineIcon')
export const LoadingIcon = icon('LoadingIcon')
export const SortAscIcon = icon('SortAscIcon')
export const SortDescIcon = icon('SortDescIcon')
export const ArrowUpDownLineIcon = icon('ArrowUpDownLineIcon')
export const ArrowFirstIcon = icon('ArrowFirstIcon')
export const ArrowPreviousIcon = icon('ArrowPreviousIcon')
export const ArrowNextIcon = icon('ArrowNextIcon')
export const ArrowLastIcon = icon('ArrowLastIcon')
export const StarFillIcon = icon('StarFillIcon')
export const ComputerIcon = icon('ComputerIcon')
export const LoopRightFillIcon = icon('LoopRightFillIcon')
export const Info2Icon = icon('Info2Icon')
export const DeleteBin5LineIcon = icon('DeleteBin5LineIcon')
