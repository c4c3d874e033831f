import { afterEach, describe, expect, it } from 'vitest'
import { setTransport } from '../src/bridge'
import {
  countUncoveredHosts,
  ipv4ToNumber,
  isDeviceIPv4,
  isValidIPv4,
  listInterfaces,
  pickDefaultInterface,
} from '../src/networkInterfaces'
import { iface } from './scan/scannerNative'
// The native sweep count runs the same table, so the two checks cannot drift apart.
import uncoveredHosts from '../../../../tests/fixtures/uncovered_hosts.json'
// The native address rule runs the same table.
import deviceAddresses from '../../../../tests/fixtures/device_addresses.json'

afterEach(() => {
  setTransport(null)
})

describe('isValidIPv4', () => {
  it.each([
    ['192.168.1.10', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['010.0.0.1', true],
    ['1.2.3.000', true],
    ['192.168.1.300', false],
    ['256.0.0.1', false],
    ['1.2.3.0256', false],
    [' 10.0.0.1', false],
    ['10.0.0.1 ', false],
    ['10.0. 0.1', false],
    ['+10.0.0.1', false],
    ['-1.0.0.1', false],
    ['10.0.0.1.', false],
    ['.10.0.0.1', false],
    ['10,0,0,1', false],
    ['10.0.0', false],
    ['10.0.0.1.5', false],
    ['10..0.1', false],
    ['10.0.0.1\n', false],
    ['١.2.3.4', false], // Arabic-Indic digit one
    ['', false],
  ])('%j gives %s', (text, valid) => {
    expect(isValidIPv4(text)).toBe(valid)
  })
})

describe('ipv4ToNumber', () => {
  it.each([
    ['0.0.0.0', 0],
    ['0.0.1.0', 256],
    ['192.168.1.10', 3232235786],
    ['255.255.255.255', 4294967295],
    ['010.0.0.1', 167772161],
    ['10.1', 167837696],
  ])('%s is %d', (text, value) => {
    expect(ipv4ToNumber(text)).toBe(value)
  })
})

describe('pickDefaultInterface', () => {
  it.each([
    [['bridge0', 'en0', 'utun3'], 'en0'],
    [['bridge0', 'eth1', 'en0'], 'eth1'],
    [['bridge100', 'vlan7'], 'bridge100'],
    [['En0', 'ETH0', 'wlan0'], 'En0'],
    [['ven0', 'enp3s0'], 'enp3s0'],
    [[], undefined],
  ])('%j gives %s', (names, expected) => {
    expect(pickDefaultInterface(names.map((name) => iface(name)))?.name).toBe(expected)
  })
})

describe('isDeviceIPv4', () => {
  it.each(deviceAddresses.cases)('$address gives $device', ({ address, device }) => {
    expect(isDeviceIPv4(address)).toBe(device)
  })

  it.each([
    ['127.000.000.001', false],
    ['010.001.002.003', true],
    ['not an address', false],
    ['', false],
  ])('%j gives %s', (address, device) => {
    expect(isDeviceIPv4(address)).toBe(device)
  })
})

describe('countUncoveredHosts', () => {
  it.each(uncoveredHosts.cases)('$what', ({ from, to, interfaces, uncovered }) => {
    const listed = interfaces.map(([start, end], at) => iface(`en${at}`, start, end))
    expect(countUncoveredHosts(ipv4ToNumber(from), ipv4ToNumber(to), listed)).toBe(uncovered)
  })
})

describe('listInterfaces', () => {
  it('gives the native list', async () => {
    const list = [iface('en0'), iface('en0', '10.0.0.1', '10.0.0.254')]
    setTransport(async (message) => (message.cmd === 'list_interfaces' ? { ok: list } : { err: 'unexpected' }))
    expect(await listInterfaces()).toEqual(list)
  })

  it('gives an empty list when the native side fails', async () => {
    setTransport(async () => ({ err: 'failed to list interfaces: Operation not permitted' }))
    expect(await listInterfaces()).toEqual([])
  })
})
