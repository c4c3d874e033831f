import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { iconComponentName, icons } from '../../src/kit'
import { parseSvgSource } from '../../src/kit/icons/iconName'

const STEMS =
  'add-large-line, agent, alert-fill, alert-line, apps-ai-line, apps-line, arrow-down-long-line, arrow-down-s-line, arrow-drop-down-fill, arrow-drop-down-line, arrow-first, arrow-go-back-line, arrow-last, arrow-left-s-line, arrow-next, arrow-previous, arrow-right-line, arrow-right-s-line, arrow-up-down-line, bar-chart-fill, book-marked-line, brain-line, calendar-2-line, camera-line, check-fill, checkbox-blank-circle-line, checkbox-blank-line, checkbox-circle-fill, checkbox-circle-line, checkbox-fill, checkbox-indeterminate-fill, checkbox-indeterminate-line, checkbox-line, close-circle-fill, close-circle-line, close-large-line, code-s-slash-line, computer, copy2, corner-up-right-line, cube-line, database-2-line, delete-bin-5-line, dock-to-right, down, download-2-line, download-failed, download-line, edit-line, empty-models, empty-search, error-warning-fill, expand-up-down-line, external-link-line, eye-pressed, eye, file-copy-fill, file-copy-line, file-list-2-line, film-fill, filter-line, flask-line, folder-open-fill, folder-open-line, git-merge-line, hard-drive-3-line, home-2-line, hugging-face, image-2-fill, image-fill, image-line, info-i, info, info2, information-line, key-2-line, landscape, language-line, lightbulb-line, line-chart-line, link-m, link-unlink-m, live-line, loading, logout, loop-right-fill, mic-fill, mic-line, minimize, monitoring, more-fill, music-2-fill, network-line, new-window, not-found-bg, notification-fill, play-circle-line, play-fill, pulse-line, reorder-fill, repo-line, restart, rj45, rocket-fill, score-line, search, setting, settings-3-line, shield-line, skip-left-line, skip-right-line, sort-alphabet-asc, sort-alphabet-desc, sort-asc, sort-desc, sound-module-line, sparkling-line, star-fill, stars-fill, stop-circle-line, stop-fill, store-3-line, survey-line, t-box-line, text-snippet, time-line, tool-fill, user-fill, user-line, users-line, vip-crown-line, voiceprint-line, volume-up-line'.split(
    ', ',
  )

describe('icon set', () => {
  it.each([
    ['delete-bin-5-line', 'DeleteBin5LineIcon'],
    ['info2', 'Info2Icon'],
    ['info-i', 'InfoIIcon'],
    ['rj45', 'Rj45Icon'],
    ['t-box-line', 'TBoxLineIcon'],
    ['some_snake-CASE', 'SomeSnakeCaseIcon'],
  ])('names %s %s', (stem, name) => {
    expect(iconComponentName(stem)).toBe(name)
  })

  it('holds the 133 icons in file order', () => {
    expect(STEMS).toHaveLength(133)
    expect(Object.keys(icons)).toEqual(STEMS.map(iconComponentName))
  })

  it('renders every icon as one inline SVG in the current colour', () => {
    for (const [name, icon] of Object.entries(icons)) {
      const svg = mount(icon).find('svg')
      expect(svg.exists(), name).toBe(true)
      expect(svg.classes()).toEqual(['a-svg', 'fill-current'])
      expect(['0 0 16 16', '0 0 24 24'], name).toContain(svg.attributes('viewBox'))
      expect(svg.attributes('width')).toBe('16')
      expect(svg.attributes('height')).toBe('16')
      expect(svg.element.querySelector('path'), name).not.toBeNull()
    }
  })

  it('draws every icon with artwork of its own', () => {
    const artwork = new Map<string, string>()
    for (const [name, icon] of Object.entries(icons)) {
      const body = mount(icon).find('svg').element.innerHTML
      expect(artwork.get(body), `${name} looks like ${artwork.get(body)}`).toBeUndefined()
      artwork.set(body, name)
    }
  })

  it('reads the size from the view box when the file gives none', () => {
    expect(parseSvgSource('<svg viewBox="0 0 24 20"><path d="M0 0"/></svg>')).toEqual({
      width: '24',
      height: '20',
      viewBox: '0 0 24 20',
      body: '<path d="M0 0"/>',
    })
    expect(() => parseSvgSource('<path/>')).toThrow()
  })
})
