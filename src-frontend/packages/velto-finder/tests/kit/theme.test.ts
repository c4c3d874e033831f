import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import PButton from 'primevue/button'
import { AppPreset, GREEN, KitPreset, ROSE, primeVueOptions } from '../../src/kit'

type Tokens = { [key: string]: unknown }
const at = (tree: unknown, path: string) => path.split('.').reduce<unknown>((node, key) => (node as Tokens | undefined)?.[key], tree)

describe('theme preset', () => {
  it('puts the kit palette over Aura', () => {
    expect(at(KitPreset, 'primitive.rose')).toEqual(ROSE)
    expect(at(KitPreset, 'semantic.primary.500')).toBe('{blue.500}')
    expect(at(KitPreset, 'semantic.colorScheme.light.surface.0')).toBe('#ffffff')
    expect(at(KitPreset, 'semantic.colorScheme.light.surface.950')).toBe('{slate.950}')
    expect(at(KitPreset, 'semantic.colorScheme.dark.surface.500')).toBe('{neutral.500}')
    expect(at(KitPreset, 'semantic.colorScheme.light.formField.invalidBorderColor')).toBe('{rose.400}')
    // Aura's own tokens stay where the kit sets nothing.
    expect(at(KitPreset, 'primitive.emerald.500')).toBe('#10b981')
    expect(at(KitPreset, 'components.button.root.iconOnlyWidth')).toBe('2rem')
  })

  it('gives the application its green primary and leaves the kit preset blue', () => {
    expect(at(AppPreset, 'semantic.primary')).toEqual(GREEN)
    expect(at(AppPreset, 'primitive.rose.400')).toBe('#ff637e')
    expect(at(KitPreset, 'semantic.primary.500')).toBe('{blue.500}')
  })

  it('sets the options the page shell needs', () => {
    expect(primeVueOptions.theme.options).toEqual({
      prefix: 'p',
      darkModeSelector: '.a-dark',
      cssLayer: { name: 'primevue', order: 'theme, base, primevue, components, utilities' },
    })
    expect(primeVueOptions.zIndex).toEqual({ overlay: 10000, menu: 10000 })
  })

  it('renders the green primary into the page styles', () => {
    mount(PButton, { global: { plugins: [[PrimeVue, primeVueOptions]] }, props: { label: 'Scan' } })
    const css = [...document.head.querySelectorAll('style')].map((el) => el.textContent).join('\n')
    expect(css).toContain('@layer primevue')
    expect(css.toLowerCase()).toContain('--p-primary-500:#26ae80')
    expect(css).toContain('--p-rose-400:#ff637e')
  })
})
