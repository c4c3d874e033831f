import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import App from '../src/App.vue'

describe('App', () => {
  it('shows the product name', () => {
    expect(mount(App).text()).toContain('VELTO Finder')
  })
})
