// The main window opens on the device list: its view's files are named in the page
// beside the entry script, so that they load while the entry runs rather than after.
import type { Plugin, ResolvedConfig } from 'vite'

interface BuiltChunk {
  type: 'chunk'
  fileName: string
  imports: string[]
  isEntry: boolean
  facadeModuleId: string | null
  viteMetadata?: { importedCss: Set<string> }
}

export function preloadFirstView(viewModule: string): Plugin {
  let base = '/'
  return {
    name: 'velto:preload-first-view',
    apply: 'build',
    configResolved(config: ResolvedConfig) {
      base = config.base
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const chunks = new Map<string, BuiltChunk>()
        for (const item of Object.values(context.bundle ?? {})) if (item.type === 'chunk') chunks.set(item.fileName, item as BuiltChunk)
        const view = [...chunks.values()].find((chunk) => chunk.facadeModuleId?.endsWith(viewModule))
        if (!view) throw new Error(`no chunk for ${viewModule}`)
        // What the entry loads already, the page names already.
        const loaded = new Set<string>()
        const walk = (name: string, into: Set<string>) => {
          if (into.has(name) || !chunks.has(name)) return
          into.add(name)
          for (const imported of chunks.get(name)!.imports) walk(imported, into)
        }
        for (const chunk of chunks.values()) if (chunk.isEntry) walk(chunk.fileName, loaded)
        const needed = new Set<string>()
        walk(view.fileName, needed)
        const scripts = [...needed].filter((name) => !loaded.has(name))
        const styles = new Set(scripts.flatMap((name) => [...(chunks.get(name)!.viteMetadata?.importedCss ?? [])]))
        return [
          ...scripts.map((name) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: base + name }, injectTo: 'head' as const })),
          ...[...styles].map((name) => ({ tag: 'link', attrs: { rel: 'stylesheet', crossorigin: true, href: base + name }, injectTo: 'head' as const })),
        ]
      },
    },
  }
}
