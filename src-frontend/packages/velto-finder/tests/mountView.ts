// Mounts a view of a child window the way its page shows it: router, components and texts.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import type { Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { kitI18n } from './kit/mountKit'

const mounted: VueWrapper[] = []

export async function mountView(view: Component, path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { name: 'about', path: '/about', component: view },
      { name: 'update', path: '/update', component: view },
    ],
  })
  await router.push(path)
  const wrapper = mount(view, {
    attachTo: document.body,
    global: { plugins: [router, [PrimeVue, { theme: 'none' }], kitI18n()] },
  })
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, router }
}

/** Unmounts every view of the test, so no window listener outlives it. */
export function unmountViews(): void {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
}

/** The text as the user reads it: runs of white space are one space. */
export const readable = (wrapper: { text(): string }) => wrapper.text().replace(/\s+/g, ' ').trim()
