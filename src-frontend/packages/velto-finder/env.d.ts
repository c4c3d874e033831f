/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
declare module 'virtual:app-logo' {
  const dataUrl: string
  export default dataUrl
}
declare module 'virtual:theme-sheets' {
  const sheets: readonly { name: string; css: string }[]
  export default sheets
}
