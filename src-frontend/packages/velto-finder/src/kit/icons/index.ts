import { defineComponent, h, markRaw, type Component } from 'vue'
import { iconComponentName, iconStem, parseSvgSource } from './iconName'

export { iconComponentName } from './iconName'

const sources = import.meta.glob<string>('./svg/*.svg', {
  query: '?raw',
  import: 'default',
  eager: true,
})

function makeIcon(name: string, source: string): Component {
  const svg = parseSvgSource(source)
  return markRaw(defineComponent({
    name,
    setup() {
      // The markup is the kit's own static artwork, never outside text.
      return () =>
        h('svg', {
          xmlns: 'http://www.w3.org/2000/svg',
          width: svg.width,
          height: svg.height,
          viewBox: svg.viewBox,
          class: 'a-svg fill-current',
          innerHTML: svg.body,
        })
    },
  }))
}

/** Every icon of the kit by component name, in file order. */
export const icons: Readonly<Record<string, Component>> = Object.freeze(
  Object.fromEntries(
    Object.keys(sources)
      .sort()
      .map((path) => {
        const name = iconComponentName(iconStem(path))
        return [name, makeIcon(name, sources[path])]
      }),
  ),
)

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
