import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from '../src/App.vue'

describe('App', () => {
  it('renders the current route under the reload guard', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/', component: { render: () => 'the view' } }],
    })
    await router.push('/')
    const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    expect(wrapper.text()).toBe('the view')
    const reload = new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true })
    document.body.dispatchEvent(reload)
    expect(reload.defaultPrevented).toBe(true)
    wrapper.unmount()
  })
})
