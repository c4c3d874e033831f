// Writes the theme's sheets, made at build time (vite.theme.ts), into the page as the
// component library writes its own: a style element each, under the library's id for it.
import sheets from 'virtual:theme-sheets'

export function writeThemeSheets(head: HTMLElement = document.head): void {
  for (const { name, css } of sheets) {
    const style = document.createElement('style')
    style.setAttribute('type', 'text/css')
    style.setAttribute('data-primevue-style-id', name)
    style.textContent = css
    head.append(style)
  }
}
