import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { setTransport } from '../../src/bridge'
import { writeSetting } from '../../src/shell/settings'
import { closeCurrentWindow } from '../../src/shell/windows'
import ScanView from '../../src/views/scan/index.vue'
import { mountKit } from '../kit/mountKit'
import { iface, installScannerNative, type ScannerNative } from './scannerNative'
import { resetFakeShell, stored } from './fakeShell'

vi.mock('../../src/shell/settings', () => import('./fakeShell'))
vi.mock('../../src/shell/windows', () => import('./fakeShell'))

const en0 = { ...iface('en0', '192.168.1.1', '192.168.1.254', '192.168.1.40'), netmask: '255.255.255.0' }

async function mountView(fake: ScannerNative = { interfaces: [iface('bridge0', '10.9.0.1', '10.9.0.254'), en0] }) {
  const calls = installScannerNative(fake)
  const wrapper = mountKit(ScanView)
  await flushPromises()
  const field = (name: string) => wrapper.find<HTMLInputElement>(`[data-test="${name}"]`)
  const isInvalid = (name: string) => field(name).classes().includes('p-invalid')
  const isDisabled = (name: string) => field(name).element.disabled
  const message = () => wrapper.find('[data-test="message"]').text()
  async function type(from: string, to: string) {
    await field('from').setValue(from)
    await field('to').setValue(to)
  }
  return { wrapper, calls, field, isInvalid, isDisabled, message, type }
}

enableAutoUnmount(afterEach)

beforeEach(resetFakeShell)

afterEach(() => {
  setTransport(null)
})

describe('scanner view', () => {
  it('opens on the default interface with its address, netmask and range', async () => {
    const { wrapper, field, isDisabled, message } = await mountView()
    const text = wrapper.text()
    for (const heading of ['(1) Choose Network Interface', '(2) Define IP Range', 'IP Address', 'Subnet Mask', 'From', 'To'])
      expect(text).toContain(heading)
    expect(wrapper.find('[data-test="interface-select"]').text()).toContain('en0')
    expect(wrapper.find('[data-test="interface-address"]').text()).toBe('192.168.1.40')
    expect(wrapper.find('[data-test="interface-netmask"]').text()).toBe('255.255.255.0')
    expect([field('from').element.value, field('to').element.value]).toEqual(['192.168.1.1', '192.168.1.254'])
    // No saved ranges: the dropdown shows its placeholder and is disabled, and there is nothing to delete.
    const saved = wrapper.find('[data-test="saved-range-select"]')
    expect(saved.text()).toContain('Select a saved range')
    expect(saved.classes()).toContain('p-disabled')
    expect(isDisabled('delete-saved-range')).toBe(true)
    expect(wrapper.find('[data-test="delete-saved-range"]').attributes('aria-label')).toBe('Delete')
    expect(isDisabled('scan')).toBe(false)
    expect(isDisabled('save')).toBe(false)
    expect(message()).toBe('')
  })

  it('shows no interface details when none can be listed', async () => {
    const { wrapper, field, isDisabled } = await mountView({ interfaces: 'fail' })
    expect(wrapper.find('[data-test="interface-details"]').exists()).toBe(false)
    expect(field('from').element.value).toBe('')
    expect(isDisabled('scan')).toBe(true)
  })

  it.each([
    ['1025 uncovered addresses', '10.0.0.0', '10.0.4.0', ['from', 'to'],
      'The selected range exceeds the limit of 1024 addresses. Please choose a smaller range.'],
    ['start after end', '10.0.0.9', '10.0.0.1', ['from', 'to'], ''],
    ['a part above 255', '192.168.1.300', '192.168.1.5', ['from'], ''],
    ['a leading space', ' 10.0.0.1', '10.0.0.5', ['from'], ''],
    ['a trailing dot', '10.0.0.1', '10.0.0.5.', ['to'], ''],
  ])('%s: fields marked, message shown, Scan and Save disabled', async (_, from, to, invalid, text) => {
    const { type, isInvalid, isDisabled, message } = await mountView()
    await type(from, to)
    expect(['from', 'to'].filter(isInvalid)).toEqual(invalid)
    expect(message()).toBe(text)
    expect(isDisabled('scan')).toBe(true)
    expect(isDisabled('save')).toBe(true)
  })

  it('1024 uncovered addresses may be scanned and saved', async () => {
    const { type, isInvalid, isDisabled, message } = await mountView()
    await type('10.0.0.0', '10.0.3.255')
    expect(['from', 'to'].filter(isInvalid)).toEqual([])
    expect(message()).toBe('')
    expect(isDisabled('scan')).toBe(false)
    expect(isDisabled('save')).toBe(false)
  })

  it('Save lists the range first and selects it; then Save is off and Delete on', async () => {
    stored.savedRanges = [{ from: '192.0.2.1', to: '192.0.2.50' }]
    const { wrapper, type, field, isDisabled } = await mountView()
    await type('198.51.100.1', '198.51.100.9')
    await field('save').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="saved-range-select"]').text()).toContain('198.51.100.1 – 198.51.100.9')
    expect(isDisabled('save')).toBe(true)
    expect(isDisabled('delete-saved-range')).toBe(false)
    expect(writeSetting).toHaveBeenLastCalledWith('scan.savedRanges', [
      { from: '198.51.100.1', to: '198.51.100.9' },
      { from: '192.0.2.1', to: '192.0.2.50' },
    ])

    await field('delete-saved-range').trigger('click')
    await flushPromises()
    expect(writeSetting).toHaveBeenLastCalledWith('scan.savedRanges', [{ from: '192.0.2.1', to: '192.0.2.50' }])
    expect(wrapper.find('[data-test="saved-range-select"]').text()).toContain('Select a saved range')
    expect(field('from').element.value).toBe('198.51.100.1')
  })

  it('shows a refusal until a character is typed; Scan closes the window once accepted', async () => {
    let refusal: string | undefined = 'range needs 1100 addresses swept, more than the 1024 one scan allows'
    const { calls, field, type, message } = await mountView({ interfaces: [en0], refuse: () => refusal })
    await type('198.51.100.1', '198.51.100.20')
    await field('scan').trigger('click')
    await flushPromises()
    expect(message()).toBe(refusal)
    expect(closeCurrentWindow).not.toHaveBeenCalled()

    await field('to').setValue('198.51.100.2')
    expect(message()).toBe('')

    refusal = undefined
    await field('scan').trigger('click')
    await flushPromises()
    expect(calls.filter((call) => call.cmd === 'set_scan_range').at(-1)?.args).toEqual({
      from: '198.51.100.1',
      to: '198.51.100.2',
    })
    expect(closeCurrentWindow).toHaveBeenCalledOnce()
  })

  it('Reset brings back the interface range; Close closes', async () => {
    const { field, type } = await mountView()
    await type('10.0.0.1', '10.0.0.2')
    await field('reset').trigger('click')
    expect([field('from').element.value, field('to').element.value]).toEqual(['192.168.1.1', '192.168.1.254'])
    await field('close').trigger('click')
    expect(closeCurrentWindow).toHaveBeenCalledOnce()
  })

  it('Escape closes the window, but not while a dropdown has the focus', async () => {
    const { wrapper } = await mountView()
    const focusable = wrapper.find('[data-test="interface-select"] [tabindex]')
    await focusable.trigger('keydown', { key: 'Escape', code: 'Escape' })
    expect(closeCurrentWindow).not.toHaveBeenCalled()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(closeCurrentWindow).toHaveBeenCalledOnce()
  })

  it('opens on the range in force', async () => {
    const { field } = await mountView({ interfaces: [en0], scanRange: ['198.51.100.1', '198.51.100.200'] })
    expect([field('from').element.value, field('to').element.value]).toEqual(['198.51.100.1', '198.51.100.200'])
  })
})
