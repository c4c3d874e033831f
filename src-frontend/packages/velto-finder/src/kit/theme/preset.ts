import { definePreset } from '@primeuix/themes'
import type { ExtendedCSS } from '@primeuix/themes/types'
import base from '@primeuix/themes/aura/base'
import badge from '@primeuix/themes/aura/badge'
import button from '@primeuix/themes/aura/button'
import checkbox from '@primeuix/themes/aura/checkbox'
import css from '@primeuix/themes/aura/css'
import datatable from '@primeuix/themes/aura/datatable'
import iconfield from '@primeuix/themes/aura/iconfield'
import inputnumber from '@primeuix/themes/aura/inputnumber'
import inputtext from '@primeuix/themes/aura/inputtext'
import paginator from '@primeuix/themes/aura/paginator'
import radiobutton from '@primeuix/themes/aura/radiobutton'
import ripple from '@primeuix/themes/aura/ripple'
import select from '@primeuix/themes/aura/select'
import virtualscroller from '@primeuix/themes/aura/virtualscroller'
import { Z_INDEX } from './zIndex'

export type ColorScale = Readonly<Record<50 | 100 | 200 | 300 | 400 | 500 | 600 | 700 | 800 | 900 | 950, string>>

export const ROSE: ColorScale = {
  50: '#fff1f2',
  100: '#ffe4e6',
  200: '#ffccd3',
  300: '#ffa1ad',
  400: '#ff637e',
  500: '#ff2056',
  600: '#ec003f',
  700: '#c70036',
  800: '#a50036',
  900: '#8b0836',
  950: '#4d0218',
}

function scaleOf(name: string): Record<string, string> {
  const steps = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950]
  return Object.fromEntries(steps.map((step) => [step, `{${name}.${step}}`]))
}

// Aura for the components that the kit's components are made of (their own parts
// included): every page parses the preset at start, and Aura's whole set of some
// eighty components would be most of the first script.
const Aura = {
  ...base,
  components: { badge, button, checkbox, datatable, iconfield, inputnumber, inputtext, paginator, radiobutton, ripple, select, virtualscroller },
  // The module's declaration names as `css` what it gives as its default.
  css: css as unknown as ExtendedCSS,
}

/** The select's drop-down button width: a table column that holds a select reserves it. */
export const SELECT_DROPDOWN_WIDTH = '1.75rem'

/** The kit's theme: Aura with the kit's palette and form, button, select and table settings. */
// Pure: the page itself uses no preset (its theme is built ahead), so its bundle leaves them out.
export const KitPreset = /* @__PURE__ */ definePreset(Aura, {
  primitive: {
    rose: ROSE,
  },
  semantic: {
    primary: scaleOf('blue'),
    formField: {
      paddingX: '0.4375rem',
      paddingY: '0.3125rem',
    },
    colorScheme: {
      light: {
        surface: { 0: '#ffffff', ...scaleOf('slate') },
        text: { color: '{surface.800}' },
        content: { color: '{surface.800}' },
        formField: {
          borderColor: '{surface.300}',
          hoverBorderColor: '{surface.400}',
          focusBorderColor: '{surface.400}',
          invalidBorderColor: '{rose.400}',
          color: '{surface.800}',
          placeholderColor: '{surface.300}',
          invalidPlaceholderColor: '{surface.300}',
        },
      },
      dark: {
        surface: { 0: '#ffffff', ...scaleOf('neutral') },
      },
    },
  },
  components: {
    button: {
      root: {
        paddingX: '0.6875rem',
        iconOnlyWidth: '2rem',
        label: { fontWeight: '400' },
      },
      colorScheme: {
        light: {
          outlined: {
            primary: {
              color: '{surface.800}',
              borderColor: '{surface.300}',
              hoverBackground: 'transparent',
              activeBackground: 'transparent',
            },
          },
        },
      },
    },
    inputtext: {
      root: {
        borderRadius: '0.25rem',
        disabledBackground: '{surface.50}',
        disabledColor: '{surface.300}',
        placeholderColor: '{surface.300}',
      },
    },
    select: {
      root: {
        paddingY: '0.3125rem',
        borderRadius: '0.25rem',
        disabledBackground: '{surface.50}',
        disabledColor: '{surface.400}',
      },
      option: {
        padding: '0.375rem 0.5rem',
        focusBackground: '{surface.100}',
        selectedBackground: 'transparent',
        selectedFocusBackground: 'transparent',
        selectedColor: '{primary.500}',
        selectedFocusColor: '{primary.600}',
      },
      overlay: {
        borderRadius: '0.25rem',
        borderColor: '{surface.300}',
      },
      list: {
        padding: '0.25rem',
        header: { padding: '0.5rem 0.625rem 0.25rem' },
      },
      dropdown: {
        width: SELECT_DROPDOWN_WIDTH,
        color: '{surface.800}',
      },
    },
    datatable: {
      headerCell: {
        padding: '0.5rem',
        gap: '0.25rem',
        background: '{surface.50}',
        hoverBackground: '{surface.50}',
        selectedBackground: '{surface.50}',
        color: '{surface.400}',
        hoverColor: '{surface.400}',
        selectedColor: '{surface.400}',
      },
      bodyCell: {
        padding: '0.5rem',
      },
      columnTitle: {
        fontWeight: '400',
      },
      row: {
        selectedBackground: 'transparent',
        selectedColor: '{surface.800}',
      },
      paginatorBottom: {
        borderWidth: '0',
      },
    },
  },
})

/** The application's green primary scale. */
export const GREEN: ColorScale = {
  50: '#E5F5F0',
  100: '#C6EBDD',
  200: '#9EDCC4',
  300: '#6DCAA7',
  400: '#45BC92',
  500: '#26AE80',
  600: '#219A71',
  700: '#1C8562',
  800: '#166B4F',
  900: '#11533D',
  950: '#0A3325',
}

/** The kit's preset with the application's primary colours. */
export const AppPreset = /* @__PURE__ */ definePreset(KitPreset, {
  semantic: { primary: GREEN },
})

/** PrimeVue options: the theme, its CSS layer and the overlay stacking. */
export const primeVueOptions = /* @__PURE__ */ Object.freeze({
  theme: {
    preset: AppPreset,
    options: {
      prefix: 'p',
      darkModeSelector: '.a-dark',
      cssLayer: { name: 'primevue', order: 'theme, base, primevue, components, utilities' },
    },
  },
  zIndex: Z_INDEX,
})
