import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { defineComponent, nextTick } from 'vue'
import { setTransport } from '../../src/bridge'
import { readSetting, writeSetting } from '../../src/shell/settings'
import { closeCurrentWindow } from '../../src/shell/windows'
import { useScanRangeEditor } from '../../src/views/scan/useScanRangeEditor'
import { iface, installScannerNative, type ScannerNative } from './scannerNative'
import { resetFakeShell, stored } from './fakeShell'

vi.mock('../../src/shell/settings', () => import('./fakeShell'))
vi.mock('../../src/shell/windows', () => import('./fakeShell'))

const en0 = iface('en0', '192.168.1.1', '192.168.1.254', '192.168.1.40')
const machine = [iface('bridge0', '10.9.0.1', '10.9.0.254'), en0, iface('utun3', '10.8.0.1', '10.8.0.254')]

// The editor as its view would hold it, mount work still under way.
function startEditor(fake: ScannerNative) {
  const calls = installScannerNative(fake)
  let editor!: ReturnType<typeof useScanRangeEditor>
  mount(
    defineComponent({
      setup() {
        editor = useScanRangeEditor()
        return () => null
      },
    }),
  )
  return { editor, calls }
}

async function mountEditor(fake: ScannerNative = { interfaces: machine }) {
  const started = startEditor(fake)
  await flushPromises()
  return started
}

enableAutoUnmount(afterEach)

beforeEach(resetFakeShell)

afterEach(() => {
  setTransport(null)
})

describe('mount', () => {
  it('reads saved ranges and interfaces together, then lets a range in force replace the default range', async () => {
    let releaseSettings!: () => void
    vi.mocked(readSetting).mockImplementationOnce(
      (_key, validator) => new Promise((resolve) => (releaseSettings = () => resolve(validator([])))),
    )
    const { editor, calls } = startEditor({ interfaces: machine, scanRange: ['198.51.100.1', '198.51.100.200'] })
    await flushPromises()
    expect(readSetting).toHaveBeenCalledWith('scan.savedRanges', expect.any(Function))
    expect(calls.map((call) => call.cmd)).toEqual(['list_interfaces'])

    releaseSettings()
    await flushPromises()
    expect(calls.map((call) => call.cmd)).toEqual(['list_interfaces', 'get_scan_range'])
    expect(editor.selectedInterface.value).toBe('en0')
    expect(editor.currentInterface.value).toEqual(en0)
    expect([editor.from.value, editor.to.value]).toEqual(['198.51.100.1', '198.51.100.200'])
  })

  it.each<[string, ScannerNative, string, string[]]>([
    ['no range in force: the default interface range', { interfaces: machine }, 'en0', ['192.168.1.1', '192.168.1.254']],
    ['the range read fails: the interface range stays', { interfaces: machine, scanRange: 'fail' }, 'en0',
      ['192.168.1.1', '192.168.1.254']],
    ['no interfaces: nothing chosen, empty fields', { interfaces: [] }, '', ['', '']],
    ['the listing fails: as without interfaces', { interfaces: 'fail' }, '', ['', '']],
    ['the listing fails but a range is in force', { interfaces: 'fail', scanRange: ['192.0.2.1', '192.0.2.9'] }, '',
      ['192.0.2.1', '192.0.2.9']],
  ])('%s', async (_, fake, selected, fields) => {
    const { editor } = await mountEditor(fake)
    expect(editor.selectedInterface.value).toBe(selected)
    expect([editor.from.value, editor.to.value]).toEqual(fields)
  })

  it('reads only well-formed saved ranges', async () => {
    stored.savedRanges = [{ from: '10.0.0.1', to: '10.0.0.9' }, { from: 5, to: 'x' }, 'text']
    const { editor } = await mountEditor()
    expect(editor.savedRanges.value).toEqual([{ from: '10.0.0.1', to: '10.0.0.9' }])
  })
})

describe('interfaces', () => {
  it('a name listed twice selects its first entry', async () => {
    const first = iface('eth0', '10.1.0.5', '10.1.0.6')
    const second = iface('eth0', '198.51.100.1', '198.51.100.254')
    const { editor } = await mountEditor({ interfaces: [first, second] })
    editor.from.value = 'typed'
    editor.handleSelectInterface('eth0')
    expect(editor.currentInterface.value).toBe(editor.interfaces.value[0])
    expect([editor.from.value, editor.to.value]).toEqual(['10.1.0.5', '10.1.0.6'])
  })
})

describe('range checks', () => {
  // en0 covers 192.168.1.1..192.168.1.254; the other two listed interfaces count as covered too.
  it.each([
    ['192.168.1.0', '192.168.1.255', { valid: true }],
    ['10.0.0.0', '10.0.3.255', { valid: true }],
    // 1278 addresses, 254 of them in utun3's range, which is not the selected one.
    ['10.8.0.0', '10.8.4.253', { valid: true }],
    ['10.0.0.0', '10.0.4.0', { rangeMalformed: true, tooLarge: true }],
    ['192.168.1.300', '192.168.1.5', { fromMalformed: true }],
    [' 10.0.0.1', '10.0.0.5', { fromMalformed: true }],
    ['10.0.0.1', '10.0.0.5.', { toMalformed: true }],
    ['10.0.0.9', '10.0.0.1', { rangeMalformed: true }],
    ['', '10.0.0.1', {}],
    ['', '', {}],
    ['010.0.0.1', '10.0.0.5', { valid: true }],
  ])('%j to %j', async (from, to, flags) => {
    const { editor } = await mountEditor()
    editor.from.value = from
    editor.to.value = to
    expect({
      valid: editor.isValidRange.value,
      fromMalformed: editor.isFromMalformed.value,
      toMalformed: editor.isToMalformed.value,
      rangeMalformed: editor.isRangeMalformed.value,
      tooLarge: editor.isRangeTooLarge.value,
    }).toEqual({ valid: false, fromMalformed: false, toMalformed: false, rangeMalformed: false, tooLarge: false, ...flags })
  })

  it('without interfaces every address counts', async () => {
    const { editor } = await mountEditor({ interfaces: 'fail' })
    editor.from.value = '192.168.1.0'
    editor.to.value = '192.168.5.0'
    expect(editor.isRangeTooLarge.value).toBe(true)
    editor.to.value = '192.168.4.255'
    expect(editor.isValidRange.value).toBe(true)
  })
})

describe('saved ranges', () => {
  const older = { from: '10.0.0.1', to: '10.0.0.9', note: 'kept' }
  const oldest = { from: '192.0.2.1', to: '192.0.2.50' }

  it('the dropdown follows the fields as they are typed', async () => {
    stored.savedRanges = [older, oldest]
    const { editor } = await mountEditor()
    expect(editor.selectValue.value).toBeNull()
    editor.from.value = '192.0.2.1'
    editor.to.value = '192.0.2.50'
    await nextTick()
    expect(editor.selectedRangeIndex.value).toBe(1)
    expect(editor.selectValue.value).toBe(1)
    expect(editor.isCurrentRangeSaved.value).toBe(true)
    editor.to.value = '192.0.2.5'
    await nextTick()
    expect(editor.selectValue.value).toBeNull()
  })

  it('Save puts the range first, keeps other members and stores the whole list', async () => {
    stored.savedRanges = [older, oldest]
    const { editor } = await mountEditor()
    editor.from.value = '198.51.100.1'
    editor.to.value = '198.51.100.20'
    editor.handleSave()
    await nextTick()
    const expected = [{ from: '198.51.100.1', to: '198.51.100.20' }, older, oldest]
    expect(editor.savedRanges.value).toEqual(expected)
    expect(writeSetting).toHaveBeenCalledWith('scan.savedRanges', expected)
    expect(editor.selectValue.value).toBe(0)
    expect(editor.isCurrentRangeSaved.value).toBe(true)
  })

  it('Save does nothing for a range that cannot be scanned', async () => {
    const { editor } = await mountEditor()
    editor.from.value = '10.0.0.0'
    editor.to.value = '10.0.4.0'
    editor.handleSave()
    expect(editor.savedRanges.value).toEqual([])
    expect(writeSetting).not.toHaveBeenCalled()
  })

  it('Delete removes exactly the entry equal to the fields and keeps the fields', async () => {
    stored.savedRanges = [older, oldest, { from: '10.0.0.1', to: '10.0.0.8' }]
    const { editor } = await mountEditor()
    editor.handleDeleteSavedRange()
    expect(writeSetting).not.toHaveBeenCalled()

    editor.from.value = '192.0.2.1'
    editor.to.value = '192.0.2.50'
    editor.handleDeleteSavedRange()
    await nextTick()
    const expected = [older, { from: '10.0.0.1', to: '10.0.0.8' }]
    expect(editor.savedRanges.value).toEqual(expected)
    expect(writeSetting).toHaveBeenCalledWith('scan.savedRanges', expected)
    expect([editor.from.value, editor.to.value]).toEqual(['192.0.2.1', '192.0.2.50'])
    expect(editor.selectValue.value).toBeNull()
  })

  it('choosing an entry fills the fields; the blank choice goes back to the interface range', async () => {
    stored.savedRanges = [older, oldest]
    const { editor } = await mountEditor()
    await editor.handleSelectSavedRange(1)
    expect([editor.from.value, editor.to.value]).toEqual(['192.0.2.1', '192.0.2.50'])
    expect(editor.selectValue.value).toBe(1)

    await editor.handleSelectSavedRange(null)
    expect([editor.from.value, editor.to.value]).toEqual(['192.168.1.1', '192.168.1.254'])
    expect(editor.selectValue.value).toBeNull()
  })

  it('the blank choice shows the saved entry equal to the interface range', async () => {
    stored.savedRanges = [older, { from: '192.168.1.1', to: '192.168.1.254' }]
    const { editor } = await mountEditor({ interfaces: machine, scanRange: ['10.0.0.1', '10.0.0.9'] })
    expect(editor.selectValue.value).toBe(0)
    const choosing = editor.handleSelectSavedRange(null)
    expect(editor.selectValue.value).toBeNull()
    await choosing
    expect(editor.selectValue.value).toBe(1)
  })
})

describe('Scan', () => {
  it('hands the range over exactly as typed and closes the window once it is accepted', async () => {
    // The page allows leading zeros; the native side does not.
    const refuse = vi.fn((from: string) => (from.startsWith('0') ? `invalid start address: ${from}` : undefined))
    const { editor } = await mountEditor({ interfaces: machine, refuse })
    editor.from.value = '010.0.0.1'
    editor.to.value = '10.0.0.20'
    await editor.handleScan()
    expect(refuse).toHaveBeenLastCalledWith('010.0.0.1', '10.0.0.20')
    expect(editor.errorMessage.value).toBe('invalid start address: 010.0.0.1')
    expect(closeCurrentWindow).not.toHaveBeenCalled()

    editor.from.value = '10.0.0.1'
    await nextTick()
    expect(editor.errorMessage.value).toBe('')
    await editor.handleScan()
    expect(refuse).toHaveBeenLastCalledWith('10.0.0.1', '10.0.0.20')
    expect(closeCurrentWindow).toHaveBeenCalledOnce()
  })

  it('a refusal stays until a field changes or Reset is pressed', async () => {
    const refusal = 'range needs 1100 addresses swept, more than the 1024 one scan allows'
    const { editor } = await mountEditor({ interfaces: machine, refuse: () => refusal })
    editor.from.value = '10.0.0.1'
    editor.to.value = '10.0.0.20'
    await nextTick()
    await editor.handleScan()
    await nextTick()
    expect(editor.errorMessage.value).toBe(refusal)

    editor.to.value = '10.0.0.2'
    await nextTick()
    expect(editor.errorMessage.value).toBe('')

    await editor.handleScan()
    await nextTick()
    expect(editor.errorMessage.value).toBe(refusal)
    editor.handleReset()
    await nextTick()
    expect(editor.errorMessage.value).toBe('')
    expect([editor.from.value, editor.to.value]).toEqual(['192.168.1.1', '192.168.1.254'])
  })

  it('Reset clears a refusal even when the fields already hold the interface range', async () => {
    const { editor } = await mountEditor({ interfaces: machine, refuse: () => 'start address must not be after the end address' })
    await editor.handleScan()
    expect(editor.errorMessage.value).not.toBe('')
    editor.handleReset()
    expect(editor.errorMessage.value).toBe('')
  })

  it('does nothing while the range is not valid', async () => {
    const { editor, calls } = await mountEditor()
    editor.from.value = '10.0.0.9'
    editor.to.value = '10.0.0.1'
    await editor.handleScan()
    expect(calls.some((call) => call.cmd === 'set_scan_range')).toBe(false)
    expect(closeCurrentWindow).not.toHaveBeenCalled()
  })
})
