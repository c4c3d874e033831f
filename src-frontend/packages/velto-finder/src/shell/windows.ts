import { closeWindow } from '../bridge'

/** An ordinary close request for the window this page runs in. */
export async function closeCurrentWindow(): Promise<void> {
  await closeWindow()
}
