/** Script subtags that imply a region. */
export const SCRIPT_REGIONS: Readonly<Record<string, string>> = Object.freeze({ hans: 'CN', hant: 'TW' })
/** Regions that share another region's written language. */
export const REGION_ALIASES: Readonly<Record<string, string>> = Object.freeze({ SG: 'CN', HK: 'TW', MO: 'TW' })

function primaryOf(tag: string): string {
  const hyphen = tag.indexOf('-')
  return (hyphen < 0 ? tag : tag.slice(0, hyphen)).toLowerCase()
}

/**
 * Picks the offered tag for a wanted language tag: an exact match, else the offered tag of the
 * same language whose region fits the wanted script or region best, else the first of that language.
 */
export function matchLocale(tag: string | null | undefined, offered: readonly string[]): string | undefined {
  if (!tag) return undefined
  if (offered.includes(tag)) return tag
  const primary = primaryOf(tag)
  if (!primary) return undefined
  const candidates = offered.filter((candidate) => primaryOf(candidate) === primary)
  if (candidates.length === 0) return undefined

  const subtags = tag.split('-').slice(1)
  const script = subtags.find((part) => /^[A-Za-z]{4}$/.test(part))?.toLowerCase()
  const region = subtags.find((part) => /^(?:[A-Za-z]{2}|[0-9]{3})$/.test(part))?.toUpperCase()
  const preferred =
    (script !== undefined ? SCRIPT_REGIONS[script] : undefined) ??
    (region !== undefined ? REGION_ALIASES[region] : undefined) ??
    region

  const regionOf = (candidate: string) =>
    candidate
      .split('-')
      .slice(1)
      .find((part) => /^(?:[A-Za-z]{2}|[0-9]{3})$/.test(part))
      ?.toUpperCase()
  return candidates.find((candidate) => preferred !== undefined && regionOf(candidate) === preferred) ?? candidates[0]
}
