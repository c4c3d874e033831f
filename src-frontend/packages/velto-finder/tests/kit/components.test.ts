import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import PColumn from 'primevue/column'
import {
  BaseButton,
  ColumnSortIcon,
  DataTable,
  Ellipsis,
  IconButton,
  InputText,
  Loading,
  PrimaryButton,
  Searchbar,
  SecondaryButton,
  Select,
  SvgIcon,
  icons,
} from '../../src/kit'
import { mountKit } from './mountKit'

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('SvgIcon', () => {
  it('emits clicks and marks itself as a button', async () => {
    const wrapper = mountKit(SvgIcon, { props: { name: 'SearchIcon', variant: 'form' } })
    expect(wrapper.attributes('role')).toBe('button')
    expect(wrapper.attributes('aria-disabled')).toBe('false')
    expect(wrapper.classes()).toEqual(['a-svg-icon', 'a-svg-icon--form'])
    expect(wrapper.find('svg').exists()).toBe(true)
    await wrapper.trigger('click')
    expect(wrapper.emitted('click')).toHaveLength(1)
  })

  it('swallows a click while disabled, before any other listener', async () => {
    const other = vi.fn()
    const wrapper = mountKit(SvgIcon, { props: { svg: icons.CloseCircleFillIcon, disabled: true } })
    wrapper.element.addEventListener('click', other)
    const event = new MouseEvent('click', { bubbles: true, cancelable: true })
    wrapper.element.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(other).not.toHaveBeenCalled()
    expect(wrapper.emitted('click')).toBeUndefined()
    expect(wrapper.classes()).toContain('a-svg-icon--disabled')
    expect(wrapper.attributes('aria-disabled')).toBe('true')
  })
})

describe('ColumnSortIcon', () => {
  it.each([
    [1, 'SortAscIcon'],
    [-1, 'SortDescIcon'],
    [0, 'ArrowUpDownLineIcon'],
    [undefined, 'ArrowUpDownLineIcon'],
  ])('sort order %s shows %s', (sortOrder, name) => {
    const wrapper = mountKit(ColumnSortIcon, { props: { sortOrder, sorted: true } })
    expect(wrapper.findComponent(icons[name]).exists()).toBe(true)
    expect(wrapper.classes()).toContain('a-column-sort-icon')
  })
})

describe('IconButton', () => {
  it('defaults to a medium primary button with its classes and data attributes', () => {
    const wrapper = mountKit(IconButton, { props: { name: 'Info2Icon' } })
    expect(wrapper.element.tagName).toBe('BUTTON')
    expect(wrapper.classes()).toEqual(['a-icon-button', 'a-icon-button--primary', 'a-icon-button--medium'])
    expect(wrapper.attributes('data-pc-name')).toBe('button')
    expect(wrapper.attributes('data-p-severity')).toBe('primary')
    expect(wrapper.attributes('data-p-disabled')).toBe('false')
    expect(wrapper.attributes('disabled')).toBeUndefined()
    expect(wrapper.findComponent(icons.Info2Icon).exists()).toBe(true)
  })

  it.each([
    [{ severity: 'page', active: true }, true],
    [{ severity: 'page', active: false }, false],
    [{ severity: 'primary', active: true }, false],
    [{ severity: 'secondary', disabled: true }, true],
  ] as const)('%o is disabled: %s', (props, disabled) => {
    const wrapper = mountKit(IconButton, { props })
    expect((wrapper.element as HTMLButtonElement).disabled).toBe(disabled)
    expect(wrapper.attributes('data-p-disabled')).toBe(String(disabled))
  })

  it('prefers its slot and the svg property over a name', () => {
    const slotted = mountKit(IconButton, { props: { name: 'Info2Icon' }, slots: { default: 'Go' } })
    expect(slotted.text()).toBe('Go')
    const svg = mountKit(IconButton, { props: { name: 'Info2Icon', svg: icons.StarFillIcon, size: 'large', active: true } })
    expect(svg.findComponent(icons.StarFillIcon).exists()).toBe(true)
    expect(svg.classes()).toContain('a-icon-button--active')
    expect(svg.classes()).toContain('a-icon-button--large')
  })
})

describe('Loading', () => {
  it('shows its overlay inside the target only while loading', async () => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const wrapper = mountKit(Loading, { props: { isLoading: false, target: host } })
    expect(host.querySelector('.a-loading')).toBeNull()
    await wrapper.setProps({ isLoading: true })
    expect(host.querySelector('.a-loading .a-loading-content')?.textContent).toContain('Loading...')
    expect(host.querySelectorAll('.a-loading-dots > i')).toHaveLength(3)
    await wrapper.setProps({ target: null })
    expect(host.querySelector('.a-loading')).toBeNull()
  })

  it.each([
    ['', 'Loading...'],
    ['Fetching', 'Fetching'],
  ])('text %j reads %j, and null shows no text', (text, shown) => {
    mountKit(Loading, { props: { isLoading: true, text } })
    expect(document.querySelector('.a-loading-text')?.textContent).toBe(shown)
  })

  it('shows no text for null and lets the slot replace the box', () => {
    mountKit(Loading, { props: { isLoading: true, text: null } })
    expect(document.querySelector('.a-loading-content')).not.toBeNull()
    expect(document.querySelector('.a-loading-text')).toBeNull()
    document.body.innerHTML = ''
    mountKit(Loading, { props: { isLoading: true }, slots: { default: '<b class="own">wait</b>' } })
    expect(document.querySelector('.a-loading .own')).not.toBeNull()
    expect(document.querySelector('.a-loading-content')).toBeNull()
  })
})

describe('DataTable', () => {
  const columns = () => [h(PColumn, { field: 'name', header: 'Name' })]

  it('shows the kit loading overlay over its own root for a bare loading attribute', async () => {
    const wrapper = mountKit(DataTable, { props: { value: [], loading: '', loadingText: 'Busy' }, slots: { default: columns } })
    await nextTick()
    await nextTick()
    const overlay = wrapper.element.querySelector(':scope > .a-loading')
    expect(overlay?.textContent).toContain('Busy')
    expect(wrapper.find('.a-datatable-empty').exists()).toBe(false)
  })

  it.each([
    [{}, 'No Data'],
    [{ isFiltered: true }, 'No result found'],
  ])('without rows and %o it says %s', (props, text) => {
    const wrapper = mountKit(DataTable, { props: { value: [], ...props }, slots: { default: columns } })
    expect(wrapper.find('.a-datatable-empty').text()).toBe(text)
    expect(wrapper.find('.a-loading').exists()).toBe(false)
  })

  it('lets the caller replace the empty text and sets its classes', () => {
    const wrapper = mountKit(DataTable, {
      props: { value: [], borderless: true, isFiltered: true },
      slots: { default: columns, empty: () => 'Nothing here' },
    })
    expect(wrapper.find('.a-datatable-empty').text()).toBe('Nothing here')
    expect(wrapper.classes()).toEqual(expect.arrayContaining(['a-datatable', 'a-datatable--borderless']))
  })

  it('renders rows through, twenty to a page by default', () => {
    const rows = Array.from({ length: 25 }, (_, i) => ({ name: `dev-${i}` }))
    const wrapper = mountKit(DataTable, { props: { value: rows, paginator: true }, slots: { default: columns } })
    expect(wrapper.findAll('tbody tr')).toHaveLength(20)
    expect(wrapper.find('.a-paginator-icon').exists()).toBe(true)
  })

  it('spans a row-group header over all columns', () => {
    const rows = [
      { group: 'A', name: 'a1' },
      { group: 'B', name: 'b1' },
    ]
    const wrapper = mountKit(DataTable, {
      props: { value: rows, rowGroupMode: 'subheader', groupRowsBy: 'group' },
      slots: {
        default: () => [h(PColumn, { field: 'group', header: 'Group' }), h(PColumn, { field: 'name', header: 'Name' })],
        groupheader: ({ data }: { data: { group: string } }) => data.group,
      },
    })
    const header = wrapper.find('.p-datatable-row-group-header td')
    expect(header.text()).toBe('A')
    expect(header.attributes('colspan')).toBe('2')
  })
})

describe('Searchbar', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  function type(input: HTMLInputElement, value: string) {
    input.value = value
    input.dispatchEvent(new Event('input', { bubbles: true }))
  }

  it('emits only the last text of a burst, the throttle time after the last key', async () => {
    const wrapper = mountKit(Searchbar, { props: { inputId: 'search', placeholder: 'Search' } })
    const input = wrapper.find('input').element as HTMLInputElement
    expect(input.id).toBe('search')
    expect(input.placeholder).toBe('Search')
    type(input, 'a')
    vi.advanceTimersByTime(100)
    type(input, 'ab')
    vi.advanceTimersByTime(100)
    type(input, 'abc')
    vi.advanceTimersByTime(249)
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([['abc']])
  })

  it('honours another throttle time', () => {
    const wrapper = mountKit(Searchbar, { props: { throttle: 1000 } })
    type(wrapper.find('input').element as HTMLInputElement, 'x')
    vi.advanceTimersByTime(999)
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([['x']])
  })

  it('holds back while an input-method composition runs', () => {
    const wrapper = mountKit(Searchbar)
    const input = wrapper.find('input').element as HTMLInputElement
    type(input, 'n')
    input.dispatchEvent(new Event('compositionstart'))
    type(input, 'ni')
    type(input, 'nih')
    vi.advanceTimersByTime(1000)
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    input.value = '你'
    input.dispatchEvent(new Event('compositionend'))
    vi.advanceTimersByTime(250)
    expect(wrapper.emitted('update:modelValue')).toEqual([['你']])
  })

  it('clears on Escape at once, and the key goes no further', async () => {
    const windowListener = vi.fn()
    window.addEventListener('keydown', windowListener)
    const wrapper = mountKit(Searchbar, { props: { modelValue: 'old' } })
    const input = wrapper.find('input').element as HTMLInputElement
    type(input, 'olde')
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await nextTick()
    expect(wrapper.emitted('update:modelValue')).toEqual([['']])
    expect(wrapper.emitted('clear')).toHaveLength(1)
    expect(input.value).toBe('')
    vi.advanceTimersByTime(1000)
    expect(wrapper.emitted('update:modelValue')).toHaveLength(1)
    expect(windowListener).not.toHaveBeenCalled()
    window.removeEventListener('keydown', windowListener)
  })

  it('clears from its clear icon, shown only with text and while clearable', async () => {
    const wrapper = mountKit(Searchbar, { props: { modelValue: '' } })
    expect(wrapper.find('.a-searchbar-clearicon').exists()).toBe(false)
    await wrapper.setProps({ modelValue: 'abc' })
    expect((wrapper.find('input').element as HTMLInputElement).value).toBe('abc')
    expect(wrapper.find('input').classes()).toContain('a-searchbar-input--clearable')
    const icon = wrapper.find('.a-searchbar-clearicon')
    expect(icon.attributes('aria-label')).toBe('clear')
    await icon.trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([['']])
    expect(wrapper.emitted('clear')).toHaveLength(1)
    await wrapper.setProps({ modelValue: 'abc', clearable: false })
    expect(wrapper.find('.a-searchbar-clearicon').exists()).toBe(false)
  })

  it('disables its clear icon and greys its search icon for a bare disabled attribute', async () => {
    const wrapper = mountKit(Searchbar, { props: { modelValue: 'abc' }, attrs: { disabled: '' } })
    expect(wrapper.find('.a-searchbar-searchicon--disabled').exists()).toBe(true)
    await wrapper.find('.a-searchbar-clearicon').trigger('click')
    expect(wrapper.emitted('clear')).toBeUndefined()
    expect(wrapper.find('.a-searchbar-clearicon').attributes('aria-disabled')).toBe('true')
  })

  it('emits nothing after unmount', () => {
    const wrapper = mountKit(Searchbar)
    type(wrapper.find('input').element as HTMLInputElement, 'abc')
    const emitted = wrapper.emitted()
    wrapper.unmount()
    vi.advanceTimersByTime(1000)
    expect(emitted['update:modelValue']).toBeUndefined()
  })

  it('keeps its width and class on the root and the rest on the input', () => {
    const wrapper = mountKit(Searchbar, { attrs: { class: 'w-full', 'aria-label': 'Search', autocomplete: 'off' } })
    expect(wrapper.classes()).toEqual(['a-searchbar', 'w-full'])
    const input = wrapper.find('input')
    expect(input.attributes('aria-label')).toBe('Search')
    expect(input.attributes('autocomplete')).toBe('off')
    expect(input.classes()).toContain('a-searchbar-input')
  })
})

describe('Ellipsis', () => {
  let widths: { offset: number; scroll: number }

  beforeEach(() => {
    vi.useFakeTimers()
    widths = { offset: 100, scroll: 100 }
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(() => widths.offset)
    vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(() => widths.scroll)
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(() => 10)
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => 10)
  })

  afterEach(() => {
    vi.restoreAllMocks()
  })

  type Exposed = { measure: () => void; isCut: boolean }

  it('turns its tooltip on after the next idle moment once the text is cut', async () => {
    const shown: boolean[] = []
    const wrapper = mountKit(Ellipsis, {
      props: { text: '192.0.2.10' },
      slots: { default: (p: { isShown: boolean }) => (shown.push(p.isShown), '192.0.2.10') },
    })
    const exposed = wrapper.vm as unknown as Exposed
    expect(wrapper.classes()).toContain('a-ellipsis')
    exposed.measure()
    vi.runAllTimers()
    expect(exposed.isCut).toBe(false)
    widths.offset = 40
    exposed.measure()
    expect(exposed.isCut).toBe(false)
    vi.runAllTimers()
    expect(exposed.isCut).toBe(true)
    await nextTick()
    expect(shown.at(-1)).toBe(true)
  })

  it('reports not cut when a measurement runs after unmount', () => {
    widths.offset = 40
    const wrapper = mountKit(Ellipsis, { props: { text: 'long text' } })
    const exposed = wrapper.vm as unknown as Exposed
    exposed.measure()
    vi.runAllTimers()
    expect(exposed.isCut).toBe(true)
    exposed.measure()
    wrapper.unmount()
    vi.runAllTimers()
    expect(exposed.isCut).toBe(false)
  })

  it('shows the tip, else the text, else the element text in its tooltip', async () => {
    widths.offset = 40
    const tooltipOf = (wrapper: { vm: unknown }) => (wrapper.vm as { tooltip: { content: string; disabled: boolean } }).tooltip
    const slotted = mountKit(Ellipsis, { slots: { default: 'from the slot' } })
    ;(slotted.vm as unknown as Exposed).measure()
    vi.runAllTimers()
    expect(tooltipOf(slotted)).toMatchObject({ content: 'from the slot', disabled: false })
    await slotted.setProps({ text: 'text' })
    expect(tooltipOf(slotted).content).toBe('text')
    await slotted.setProps({ tip: 'tip', tooltipProps: { placement: 'top' } })
    expect(tooltipOf(slotted)).toMatchObject({ content: 'tip', placement: 'top' })
  })

  it('carries the line settings in its CSS variables', () => {
    const one = mountKit(Ellipsis, { props: { text: 'a' } })
    expect(one.attributes('style')).toContain('--a-ellipsis-max-line: 1')
    expect(one.attributes('style')).toContain('--a-ellipsis-word-break: break-all')
    const two = mountKit(Ellipsis, { props: { text: 'a', maxLine: 2 } })
    expect(two.attributes('style')).toContain('--a-ellipsis-max-line: 2')
    expect(two.attributes('style')).toContain('--a-ellipsis-word-break: break-word')
  })
})

describe('Select', () => {
  const options = [{ label: '10.0.0.2', value: 0 }]

  it.each([
    [0, '10.0.0.2'],
    [3, '3'],
  ])('value %j shows %j', (modelValue, text) => {
    const wrapper = mountKit(Select, { attrs: { modelValue, options, optionLabel: 'label', optionValue: 'value', placeholder: 'Pick' } })
    expect(wrapper.find('.a-ellipsis').text()).toBe(text)
  })

  it.each([null, ''])('value %j shows the placeholder, or a no-break space without one', (modelValue) => {
    const withPlaceholder = mountKit(Select, { attrs: { modelValue, options, optionLabel: 'label', optionValue: 'value', placeholder: 'Pick' } })
    expect(withPlaceholder.find('.a-ellipsis').exists()).toBe(false)
    expect(withPlaceholder.find('.p-select-label .a-select-placeholder').text()).toBe('Pick')
    const bare = mountKit(Select, { attrs: { modelValue, options } })
    expect(bare.find('.p-select-label').element.textContent).toBe('\u00A0')
  })

  it('reads the kebab-case option accessors', () => {
    const wrapper = mountKit(Select, { attrs: { modelValue: 0, options, 'option-label': 'label', 'option-value': 'value' } })
    expect(wrapper.find('.a-ellipsis').text()).toBe('10.0.0.2')
  })

  it('carries its class, icons and empty texts', async () => {
    const wrapper = mountKit(Select, { attrs: { modelValue: null, options: [], class: 'w-full' } })
    expect(wrapper.classes()).toEqual(expect.arrayContaining(['a-select', 'w-full']))
    expect(wrapper.find('.a-select-dropdownicon').exists()).toBe(true)
    await wrapper.find('.p-select-label').trigger('click')
    expect(document.body.textContent).toContain('No available options')
  })

  it('keeps Escape from the window while it has the focus, closing its list', async () => {
    const windowListener = vi.fn()
    window.addEventListener('keydown', windowListener)
    const wrapper = mountKit(Select, { attrs: { modelValue: null, options } })
    await wrapper.find('.p-select-label').trigger('click')
    const focus = wrapper.find('[aria-expanded]').element as HTMLElement
    expect(focus.getAttribute('aria-expanded')).toBe('true')
    // Once with the list open, once with it closed: neither reaches the window.
    for (let i = 0; i < 2; i++) {
      focus.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }))
      await new Promise((resolve) => setTimeout(resolve, 0))
      await nextTick()
    }
    window.removeEventListener('keydown', windowListener)
    expect(windowListener).not.toHaveBeenCalled()
    expect(focus.getAttribute('aria-expanded')).toBe('false')
  })
})

describe('InputText', () => {
  it('passes its value and invalid state through, with the kit class', async () => {
    const model = ref('192.0.2.1')
    const wrapper = mountKit(
      defineComponent({
        setup: () => () => h(InputText, { modelValue: model.value, 'onUpdate:modelValue': (v: string) => (model.value = v), invalid: true }),
      }),
    )
    const input = wrapper.find('input')
    expect((input.element as HTMLInputElement).value).toBe('192.0.2.1')
    expect(input.classes()).toEqual(expect.arrayContaining(['a-inputtext', 'p-invalid']))
    await input.setValue('198.51.100.7')
    expect(model.value).toBe('198.51.100.7')
  })

  it('merges pass-through classes so that the caller’s utility wins', () => {
    const wrapper = mountKit(InputText, {
      attrs: { pt: { root: { class: 'px-4' } } },
      primevue: { pt: { inputtext: { root: { class: 'px-2 text-sm' } } } },
    })
    const classes = wrapper.find('input').classes()
    expect(classes).toContain('px-4')
    expect(classes).toContain('text-sm')
    expect(classes).not.toContain('px-2')
  })
})

describe('buttons', () => {
  it.each([
    [BaseButton, ['a-base-button']],
    [PrimaryButton, ['a-base-button', 'a-primary-button']],
    [SecondaryButton, ['a-base-button', 'a-secondary-button', 'p-button-outlined']],
  ] as const)('%# carries its classes and label', (component, classes) => {
    const wrapper = mountKit(component, { attrs: { label: 'Scan' } })
    expect(wrapper.classes()).toEqual(expect.arrayContaining([...classes]))
    expect(wrapper.text()).toBe('Scan')
    expect((wrapper.element as HTMLButtonElement).disabled).toBe(false)
  })

  it.each([
    [{ disabled: true }, false],
    [{ loading: true }, true],
    [{ disabled: '' }, false],
  ])('%o disables the button, spinning the kit icon only while loading', (attrs, spinning) => {
    const wrapper = mountKit(PrimaryButton, { attrs: { label: 'Scan', ...attrs } })
    expect((wrapper.element as HTMLButtonElement).disabled).toBe(true)
    expect(wrapper.find('.a-base-button-loadingicon.a-spin').exists()).toBe(spinning)
  })

  it('passes clicks and its default slot through', async () => {
    const onClick = vi.fn()
    const wrapper = mountKit(SecondaryButton, { attrs: { onClick }, slots: { default: 'Close' } })
    expect(wrapper.text()).toBe('Close')
    await wrapper.trigger('click')
    expect(onClick).toHaveBeenCalledOnce()
  })
})
