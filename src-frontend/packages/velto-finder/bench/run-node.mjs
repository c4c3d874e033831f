// Runs the built benchmark in Node over happy-dom's document (no layout, no engine
// of a real page: use run-webkit.py for WebKit's own figures).
import { readFile } from 'node:fs/promises'
import { Window } from 'happy-dom'

const page = new Window()
globalThis.window = page
for (const name of ['document', 'Element', 'SVGElement', 'MathMLElement', 'Node', 'KeyboardEvent']) globalThis[name] = page[name]
globalThis.navigator ??= page.navigator
globalThis.__BENCH_WHERE__ = `Node ${process.version} with happy-dom`
const script = await readFile(new URL('./dist/bench.js', import.meta.url), 'utf8')
new Function(script)()
console.log(await globalThis.__benchDone)
await page.happyDOM.close()
