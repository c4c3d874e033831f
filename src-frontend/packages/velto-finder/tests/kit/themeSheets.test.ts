import { describe, expect, it } from 'vitest'
import { createApp, h } from 'vue'
import PrimeVue from 'primevue/config'
import Base from '@primevue/core/base'
import { Theme } from '@primeuix/styled'
import Badge from 'primevue/badge'
import Button from 'primevue/button'
import Checkbox from 'primevue/checkbox'
import Column from 'primevue/column'
import DataTable from 'primevue/datatable'
import IconField from 'primevue/iconfield'
import InputIcon from 'primevue/inputicon'
import InputNumber from 'primevue/inputnumber'
import InputText from 'primevue/inputtext'
import Paginator from 'primevue/paginator'
import RadioButton from 'primevue/radiobutton'
import Select from 'primevue/select'
import VirtualScroller from 'primevue/virtualscroller'
import { primeVueOptions } from '../../src/kit'
import { themeSheets } from '../../src/kit/theme/themeSheets'

// Every component of the library that the page's components are made of, their own
// parts included (the table's paginator, selection boxes and sort badges).
function everyComponent() {
  const rows = [{ id: 1, name: 'a' }]
  return h('div', [
    h(Badge, { value: 2 }),
    h(Button, { label: 'Scan' }),
    h(Checkbox, { binary: true }),
    h(DataTable, { value: rows, paginator: true, rows: 1, rowsPerPageOptions: [1, 2], sortMode: 'multiple', multiSortMeta: [{ field: 'name', order: 1 }, { field: 'id', order: 1 }] }, () => [
      h(Column, { selectionMode: 'multiple' }),
      h(Column, { field: 'name', header: 'Name', sortable: true }),
      h(Column, { field: 'id', header: 'Id', sortable: true }),
    ]),
    h(IconField, () => [h(InputIcon), h(InputText)]),
    h(InputNumber, { modelValue: 1 }),
    h(Paginator, { rows: 10, totalRecords: 100, template: 'PrevPageLink JumpToPageInput RowsPerPageDropdown', rowsPerPageOptions: [10, 20] }),
    h(RadioButton, { value: 1 }),
    h(Select, { options: ['a', 'b'], modelValue: 'a' }),
    h(VirtualScroller, { items: [1, 2], itemSize: 10 }),
  ])
}

/** The style sheets the library writes into the page when every component mounts under `theme`. */
function sheetsAtRunTime(theme: unknown): Map<string, string> {
  document.head.innerHTML = ''
  Base.clearLoadedStyleNames()
  Theme.clearLoadedStyleNames()
  const host = document.createElement('div')
  document.body.append(host)
  const app = createApp(everyComponent).use(PrimeVue, { ...primeVueOptions, theme })
  app.mount(host)
  const sheets = new Map(
    [...document.head.querySelectorAll('style[data-primevue-style-id]')].map((el) => [el.getAttribute('data-primevue-style-id')!, el.textContent ?? '']),
  )
  app.unmount()
  host.remove()
  return sheets
}

describe('theme style sheets made at build time', () => {
  it('are byte for byte the ones the run-time theme writes, for every component, and nothing else differs', () => {
    const prebuilt = themeSheets(primeVueOptions.theme)
    const themed = sheetsAtRunTime(primeVueOptions.theme)
    const themeOff = sheetsAtRunTime('none')

    const byTheme = new Map([...themed].filter(([name]) => !themeOff.has(name)))
    expect([...byTheme.keys()].sort()).toEqual(prebuilt.map((sheet) => sheet.name).sort())
    for (const sheet of prebuilt) expect(sheet.css, sheet.name).toBe(byTheme.get(sheet.name))
    // The library's own sheets, written without the theme too, keep their text.
    for (const [name, css] of themeOff) expect(css, name).toBe(themed.get(name))
    // A control: the theme's sheets hold the application's colours, light and dark.
    const all = prebuilt.map((sheet) => sheet.css).join('\n')
    expect(all.toLowerCase()).toContain('--p-primary-500:#26ae80')
    expect(all).toContain('.a-dark')
  })

  it('put the layer order first and keep the page-wide sheets before the components', () => {
    const names = themeSheets(primeVueOptions.theme).map((sheet) => sheet.name)
    expect(names.slice(0, 5)).toEqual(['layer-order', 'primitive-variables', 'semantic-variables', 'global-variables', 'global-style'])
    expect(names).toContain('select-variables')
  })
})
