// The theme's style sheets, made at build time by the component library's own style
// functions exactly as its components write them into the page when they first mount.
// The page's start-up writes them into the page and installs the library with its theme
// off, so no page builds them again and every component's variables are there from the
// first render.
// Runs in Node (the page build) and in the tests, never in the page.
import { Theme } from '@primeuix/styled'
import BaseStyle from '@primevue/core/base/style'
import BadgeStyle from 'primevue/badge/style'
import ButtonStyle from 'primevue/button/style'
import CheckboxStyle from 'primevue/checkbox/style'
import DataTableStyle from 'primevue/datatable/style'
import IconFieldStyle from 'primevue/iconfield/style'
import InputNumberStyle from 'primevue/inputnumber/style'
import InputTextStyle from 'primevue/inputtext/style'
import PaginatorStyle from 'primevue/paginator/style'
import RadioButtonStyle from 'primevue/radiobutton/style'
import RippleStyle from 'primevue/ripple/style'
import SelectStyle from 'primevue/select/style'
import VirtualScrollerStyle from 'primevue/virtualscroller/style'

export interface ThemeSheet {
  /** The library's own id for it, its `data-primevue-style-id`. */
  name: string
  css: string
}

type Loaded = { css?: { value?: string } } | undefined
type Own = { css?: string; style?: unknown } | undefined

// What is used here of the library's style objects; its declarations leave it out.
interface LibraryStyle {
  name: string
  load(css: unknown, options: object): Loaded
  loadStyle(options: object, style: unknown): Loaded
  getCommonTheme(): { primitive?: Own; semantic?: Own; global?: Own; style?: unknown } | undefined
  getComponentTheme(): Own
  getDirectiveTheme(): Own
  getLayerOrderThemeCSS(): string
}

/**
 * The components and directives with a style of their own: first those of the device list
 * in the order it mounts them (its address drop-down after the table), then the others.
 */
const THEMED = [
  // The ripple on the buttons.
  { style: RippleStyle, directive: true },
  { style: InputTextStyle },
  { style: ButtonStyle },
  { style: VirtualScrollerStyle },
  { style: DataTableStyle },
  { style: SelectStyle },
  { style: IconFieldStyle },
  { style: PaginatorStyle },
  { style: InputNumberStyle },
  { style: CheckboxStyle },
  { style: RadioButtonStyle },
  { style: BadgeStyle },
] as unknown as readonly { style: LibraryStyle; directive?: true }[]

/**
 * The sheets for `theme` (the library's theme option: preset and options), in the order
 * the page holds them: the layer order first, then the shared ones, then each component's.
 * Sets `theme` as the library's current one.
 */
export function themeSheets(theme: object): ThemeSheet[] {
  Theme.setTheme(theme)
  const sheets: ThemeSheet[] = []
  const base = BaseStyle as unknown as LibraryStyle
  const add = (name: string, loaded: Loaded) => {
    const css = loaded?.css?.value
    if (css) sheets.push({ name, css })
  }
  // Manual: the library's loader only hands the text back, it writes nothing into a document.
  const options = (name: string) => ({ name, manual: true })

  add('layer-order', base.load(base.getLayerOrderThemeCSS(), options('layer-order')))
  const common = base.getCommonTheme()
  add('primitive-variables', base.load(common?.primitive?.css, options('primitive-variables')))
  add('semantic-variables', base.load(common?.semantic?.css, options('semantic-variables')))
  add('global-variables', base.load(common?.global?.css, options('global-variables')))
  add('global-style', base.loadStyle(options('global-style'), common?.style))
  for (const { style, directive } of THEMED) {
    const own = directive ? style.getDirectiveTheme() : style.getComponentTheme()
    add(`${style.name}-variables`, style.load(own?.css, options(`${style.name}-variables`)))
    add(`${style.name}-style`, style.loadStyle(options(`${style.name}-style`), own?.style))
  }
  return sheets
}
