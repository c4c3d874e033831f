// Entry of the benchmark bundle: runs once and leaves its report in the title
// (read by the WebKit runner) and in `__benchDone` (awaited by the Node runner).
import { report, runBench } from './deviceList'

const host = globalThis as unknown as { __BENCH_WHERE__?: string; __benchDone?: Promise<string> }

host.__benchDone = runBench().then(
  (result) => {
    const text = report(host.__BENCH_WHERE__ ?? 'a bare WebKit page', result)
    document.title = `bench:${JSON.stringify(text)}`
    return text
  },
  (error: unknown) => {
    document.title = `bench-failed:${String(error)}`
    throw error
  },
)
