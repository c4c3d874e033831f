import { describe, expect, it } from 'vitest'
import { addressChoice, chosenAddress, deviceStatus, deviceUrl, parseAddresses, toDeviceRow } from '../../src/views/finder/device'

const txt = (entries: Record<string, string>) => new Map(Object.entries(entries))

describe('deviceStatus', () => {
  it.each([
    [{}, null],
    [{ health: 'healthy' }, null],
    [{ lifecycle: 'ready', health: 'healthy' }, 'good'],
    [{ lifecycle: 'ready', health: 'unhealthy' }, 'error'],
    [{ lifecycle: 'ready', health: 'Healthy' }, 'warning'],
    [{ lifecycle: 'ready' }, 'warning'],
    [{ lifecycle: 'pending', health: 'healthy' }, 'uninitialized'],
    [{ lifecycle: 'failed', health: 'healthy' }, 'error'],
    [{ lifecycle: 'installing' }, 'processing'],
    [{ lifecycle: 'resetting' }, 'processing'],
    [{ lifecycle: 'shutting_down' }, 'processing'],
    [{ lifecycle: 'rebooting' }, 'processing'],
    [{ lifecycle: 'Ready', health: 'healthy' }, 'unknown'],
    [{ lifecycle: 'ready ' }, 'unknown'],
    [{ lifecycle: '' }, 'unknown'],
    [{ lifecycle: 'constructor' }, 'unknown'],
  ])('%j gives %s', (entries, status) => {
    expect(deviceStatus(txt(entries))).toBe(status)
  })
})

describe('parseAddresses', () => {
  it.each([
    ['no pairs', {}, []],
    ['pairs in order of n', { if1_ipv4: '10.0.0.2', if1_mac: 'b', if0_ipv4: '10.0.0.1', if0_mac: 'a' }, [['10.0.0.1', 'a'], ['10.0.0.2', 'b']]],
    ['a gap ends the list', { if0_ipv4: '10.0.0.1', if0_mac: 'a', if1_ipv4: '10.0.0.2', if1_mac: '', if2_ipv4: '10.0.0.3', if2_mac: 'c' }, [['10.0.0.1', 'a']]],
    ['no pair 0', { if1_ipv4: '10.0.0.2', if1_mac: 'b' }, []],
    ['leading zeros are another key', { if0_ipv4: '10.0.0.1', if0_mac: 'a', if01_ipv4: 'x', if01_mac: 'y' }, [['10.0.0.1', 'a']]],
    ['texts as announced', { if0_ipv4: 'not an address', if0_mac: 'zz' }, [['not an address', 'zz']]],
    [
      'addresses no device can have are left out, and later pairs still count',
      {
        if0_ipv4: '127.0.0.1', if0_mac: 'a', if1_ipv4: '192.0.2.8', if1_mac: 'b', if2_ipv4: '255.255.255.255', if2_mac: 'c',
        if3_ipv4: '224.0.0.251', if3_mac: 'd', if4_ipv4: '0.0.0.0', if4_mac: 'e', if5_ipv4: '240.0.0.1', if5_mac: 'f',
        if6_ipv4: '127.000.000.001', if6_mac: 'g',
      },
      [['192.0.2.8', 'b'], ['240.0.0.1', 'f']],
    ],
  ])('%s', (_, entries, pairs) => {
    expect(parseAddresses(txt(entries))).toEqual(pairs.map(([ipV4, mac]) => ({ ipV4, mac })))
  })
})

describe('deviceUrl', () => {
  it.each([
    ['010.001.002.003', 80, 'http://10.1.2.3:80'],
    ['192.168.1.40', 49502, 'http://192.168.1.40:49502'],
    ['192.168.1.40', 0, ''],
    ['192.168.1.40', -1, ''],
    ['192.168.1.256', 80, ''],
    ['192.168.1.4 ', 80, ''],
    ['192.168.1.', 80, ''],
    ['', 80, ''],
    ['127.0.0.1', 80, ''],
    ['127.000.000.001', 80, ''],
    ['0.0.0.0', 80, ''],
    ['224.0.0.251', 80, ''],
    ['255.255.255.255', 80, ''],
    ['255.255.255.254', 80, 'http://255.255.255.254:80'],
  ])('%j port %d gives %j', (ip, port, url) => {
    expect(deviceUrl(ip, port)).toBe(url)
  })
})

describe('toDeviceRow', () => {
  const service = {
    id: 'kiv-01._kiv._tcp.local.',
    name: 'kiv-01',
    service_type: '_kiv._tcp.local.',
    hostname: 'kiv-01.local',
    addresses: ['192.0.2.7'],
    port: 49502,
  }

  it('takes identity, texts and addresses from TXT alone', () => {
    const row = toDeviceRow({
      ...service,
      txt_records: { device_id: 'D-1', platform_ver: '1.2.0', channel: 'stable', model: 'K1', platform: 'kiv-x86', lifecycle: 'ready', health: 'healthy', if0_ipv4: '192.0.2.8', if0_mac: 'aa' },
    })
    expect(row).toEqual({
      id: 'kiv-01._kiv._tcp.local.',
      rowKey: 'device:kiv-01._kiv._tcp.local.',
      deviceId: 'D-1',
      serverName: 'kiv-01',
      status: 'good',
      addresses: [{ ipV4: '192.0.2.8', mac: 'aa' }],
      version: '1.2.0',
      channel: 'stable',
      modelName: 'K1',
      platform: 'kiv-x86',
      port: 49502,
    })
  })

  it.each([
    ['no TXT map', undefined, service.id],
    ['an empty device_id', { device_id: '' }, ''],
    ['a TXT key named __proto__', { ['__proto__']: 'P' }, service.id],
  ])('device identity with %s', (_, txtRecords, deviceId) => {
    const record = JSON.parse(JSON.stringify({ ...service, txt_records: txtRecords }))
    const row = toDeviceRow(record)
    expect(row.deviceId).toBe(deviceId)
    expect([row.version, row.channel, row.modelName, row.platform, row.addresses.length]).toEqual(['', '', '', '', 0])
  })

  it('a service with addresses but no TXT pairs has no address to open', () => {
    const row = toDeviceRow({ ...service, txt_records: {} })
    expect(chosenAddress(row, new Map())).toBeNull()
    expect(addressChoice(row, new Map())).toBeNull()
  })

  it('the chosen address follows the index stored for the row', () => {
    const row = toDeviceRow({ ...service, txt_records: { if0_ipv4: '192.0.2.1', if0_mac: 'a', if1_ipv4: '192.0.2.2', if1_mac: 'b' } })
    const choices = new Map([[row.id, 1]])
    expect(chosenAddress(row, choices)).toEqual({ ipV4: '192.0.2.2', mac: 'b' })
    expect(addressChoice(row, choices)).toBe(1)
    expect(addressChoice(row, new Map())).toBe(0)
    expect(chosenAddress(row, new Map([[row.id, 5]]))).toBeNull()
  })
})
