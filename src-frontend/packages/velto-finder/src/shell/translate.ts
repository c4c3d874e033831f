// The page's translation function for texts made outside components (window titles,
// menu texts). Start-up sets it once the page's catalogue is loaded.
type Translate = (key: string) => string

let current: Translate = (key) => key

export function setTranslator(translate: Translate): void {
  current = translate
}

export function translate(key: string): string {
  return current(key)
}
