import { mount, type ComponentMountingOptions } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import { createI18n } from 'vue-i18n'
import type { Component } from 'vue'
import enUS from '../../locales/en-US.json'

export function kitI18n() {
  return createI18n({ legacy: false, locale: 'en-US', missingWarn: false, fallbackWarn: false, messages: { 'en-US': enUS } })
}

/** Mounts a kit component with the plugins the page installs, themed styles left out. */
export function mountKit<C extends Component>(
  component: C,
  options: ComponentMountingOptions<C> & { primevue?: Record<string, unknown> } = {},
) {
  const { primevue, global, ...rest } = options
  return mount(component, {
    attachTo: document.body,
    ...rest,
    global: {
      ...global,
      plugins: [[PrimeVue, { theme: 'none', ...primevue }], kitI18n(), ...(global?.plugins ?? [])],
    },
  } as ComponentMountingOptions<C>)
}
