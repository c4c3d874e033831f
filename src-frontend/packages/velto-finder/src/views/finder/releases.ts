// Where each release channel lists its firmware, and which release is newest.
import { compare, parse, valid } from 'semver'
import { download_hosts as downloadHosts } from '../../../../../../native/config/build-settings.json'
import type { DeviceRow } from './device'

// Channel names come from devices: a Map never takes "constructor" for a channel.
export const RELEASE_SERVERS: ReadonlyMap<string, string> = new Map([
  ['stable', `https://${downloadHosts.stable}`],
  ['testing', `https://${downloadHosts.testing}`],
  ['unstable', `https://${downloadHosts.unstable}`],
])

export function releaseListUrl(row: Pick<DeviceRow, 'channel' | 'platform'>): string {
  const origin = RELEASE_SERVERS.get(row.channel)
  if (!origin || row.platform === '') return ''
  return `${origin}/kiv/${row.platform}/metadata.json`
}

export interface ReleaseListIndex {
  // Distinct and not empty, in order of first appearance.
  urls: string[]
  urlOf(row: Pick<DeviceRow, 'channel' | 'platform'>): string
}

// Works each channel and platform pair out once, not once per row.
export function indexReleaseLists(rows: readonly Pick<DeviceRow, 'channel' | 'platform'>[]): ReleaseListIndex {
  const byChannel = new Map<string, Map<string, string>>()
  const urls: string[] = []
  for (const row of rows) {
    let byPlatform = byChannel.get(row.channel)
    if (!byPlatform) byChannel.set(row.channel, (byPlatform = new Map()))
    if (byPlatform.has(row.platform)) continue
    const url = releaseListUrl(row)
    byPlatform.set(row.platform, url)
    if (url !== '') urls.push(url)
  }
  return { urls, urlOf: (row) => byChannel.get(row.channel)?.get(row.platform) ?? '' }
}

// The greatest version key of a release list; "" when it names none.
export function newestVersion(list: unknown): string {
  if (list === null) throw new TypeError('the release list is null')
  const versions = typeof list === 'object' && Object.hasOwn(list, 'versions') ? (list as { versions: unknown }).versions : undefined
  if (versions === null || typeof versions !== 'object') return ''
  let newest: NonNullable<ReturnType<typeof parse>> | null = null
  let newestText = ''
  for (const key of Object.keys(versions)) {
    const version = parse(key)
    if (version && (newest === null || version.compare(newest) > 0)) {
      newest = version
      newestText = key
    }
  }
  return newestText
}

// The release to offer a device running `installed`, or "" when it needs none.
export function newerRelease(latest: string, installed: string): string {
  return latest !== '' && valid(installed) !== null && compare(latest, installed) > 0 ? latest : ''
}
