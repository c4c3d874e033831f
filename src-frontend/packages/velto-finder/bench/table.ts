// Entry of the device table benchmark bundle; reports into the page title like main.ts.
import { runTableBench, tableReport } from './deviceTable'

runTableBench().then(
  (result) => {
    document.title = `bench:${JSON.stringify(tableReport('WebKitGTK', result))}`
  },
  (error: unknown) => {
    document.title = `bench-failed:${String(error)}`
  },
)
