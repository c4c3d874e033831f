import { mergeProps, normalizeClass } from 'vue'
import { twMerge } from 'tailwind-merge'

type Props = Record<string, unknown>

/**
 * Pass-through merge rule for the component library: classes of both sides go through
 * tailwind-merge (of two conflicting utilities the later wins), everything else merges as Vue does.
 */
export function mergePtProps(...sides: unknown[]): Props {
  const objects = sides.filter((side): side is Props => typeof side === 'object' && side !== null)
  const merged = mergeProps(...objects) as Props
  const classes = objects.map((side) => normalizeClass(side.class)).filter((cls) => cls.length > 0)
  if (classes.length > 0) {
    merged.class = twMerge(...classes)
  }
  return merged
}

/** The `ptOptions` the kit hands to library components. */
export const PT_OPTIONS = Object.freeze({ mergeSections: true, mergeProps: mergePtProps })
