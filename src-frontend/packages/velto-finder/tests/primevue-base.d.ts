// The library's registry of the sheets its components have written; it ships no declaration.
declare module '@primevue/core/base' {
  const Base: { clearLoadedStyleNames(): void }
  export default Base
}
