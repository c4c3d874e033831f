/** The component library's overlay stacking. */
export const Z_INDEX = Object.freeze({ overlay: 10000, menu: 10000 })
