import { afterEach, describe, expect, it, vi } from 'vitest'
import { mergePtProps } from '../../src/kit'
import { createIdleTask, isElementCut } from '../../src/kit/utils/idle'
import { isEmptySelectValue, selectLabel } from '../../src/kit/utils/selectLabel'
import { isPresentFlag } from '../../src/kit/utils/attrs'

afterEach(() => {
  vi.useRealTimers()
})

describe('mergePtProps', () => {
  it('lets the later of two conflicting utility classes win', () => {
    expect(mergePtProps({ class: 'px-2 text-sm' }, { class: 'px-4' }).class).toBe('text-sm px-4')
    expect(mergePtProps({ class: ['a-select', { 'w-60': true }] }, undefined, { class: 'w-full' }).class).toBe('a-select w-full')
  })

  it('merges everything else as Vue does', () => {
    const first = vi.fn()
    const second = vi.fn()
    const merged = mergePtProps({ id: 'a', style: { color: 'red' }, onClick: first }, false, { id: 'b', style: { top: 0 }, onClick: second })
    expect(merged.id).toBe('b')
    expect(merged.style).toEqual({ color: 'red', top: 0 })
    ;(merged.onClick as (() => void)[]).forEach((fn) => fn())
    expect(first).toHaveBeenCalledOnce()
    expect(second).toHaveBeenCalledOnce()
    expect('class' in mergePtProps({ id: 'x' })).toBe(false)
  })
})

describe('createIdleTask', () => {
  it('uses the idle callback where there is one, a newer request replacing a pending one', () => {
    const queued = new Map<number, () => void>()
    let next = 0
    const host = {
      requestIdleCallback: (cb: () => void) => (queued.set(++next, cb), next),
      cancelIdleCallback: (handle: number) => void queued.delete(handle),
      setTimeout,
      clearTimeout,
    }
    const task = createIdleTask(host)
    const calls: string[] = []
    task.request(() => calls.push('old'))
    task.request(() => calls.push('new'))
    expect(queued.size).toBe(1)
    queued.forEach((cb) => cb())
    expect(calls).toEqual(['new'])
  })

  it('falls back to a zero timeout', () => {
    vi.useFakeTimers()
    const task = createIdleTask({ setTimeout, clearTimeout })
    const fn = vi.fn()
    task.request(fn)
    expect(fn).not.toHaveBeenCalled()
    vi.advanceTimersByTime(0)
    expect(fn).toHaveBeenCalledOnce()
    task.request(fn)
    task.cancel()
    vi.advanceTimersByTime(10)
    expect(fn).toHaveBeenCalledOnce()
  })
})

describe('isElementCut', () => {
  const box = (offsetWidth: number, scrollWidth: number, offsetHeight = 10, scrollHeight = 10) =>
    ({ offsetWidth, scrollWidth, offsetHeight, scrollHeight }) as HTMLElement

  it.each([
    [box(100, 100), false],
    [box(99, 100), true],
    [box(100, 100, 10, 20), true],
    [null, false],
  ])('%o is cut: %s', (el, cut) => {
    expect(isElementCut(el)).toBe(cut)
  })
})

describe('selectLabel', () => {
  const options = [{ label: '10.0.0.2', value: 0 }, { value: 7 }, { name: 'en0', addr: { v4: '192.0.2.1' } }]

  it.each([
    ['option value 0 shows its label', 0, 'label', 'value', '10.0.0.2'],
    ['an unknown value shows itself', 3, 'label', 'value', '3'],
    ['a match without a label shows nothing', 7, 'label', 'value', ''],
    ['no optionLabel shows the value', 0, undefined, 'value', '0'],
    ['functions as accessors', 'en0', (o: unknown) => (o as { name: string }).name.toUpperCase(), (o: unknown) => (o as { name?: string }).name, 'EN0'],
    ['a nested path', '192.0.2.1', 'name', 'addr.v4', 'en0'],
    ['an object value without optionValue', { label: 'obj' }, 'label', undefined, 'obj'],
    ['a plain value without optionValue', 42, 'label', undefined, '42'],
  ])('%s', (_, value, optionLabel, optionValue, expected) => {
    expect(selectLabel(value, options, optionLabel as never, optionValue as never)).toBe(expected)
  })

  it('treats null, undefined and "" as nothing chosen, and 0 as a value', () => {
    expect([null, undefined, '', 0, false].map(isEmptySelectValue)).toEqual([true, true, true, false, false])
  })
})

describe('isPresentFlag', () => {
  it('counts a bare attribute and truthy values', () => {
    expect(['', true, 'true', 1, false, undefined, null, 0].map(isPresentFlag)).toEqual([true, true, true, true, false, false, false, false])
  })
})
