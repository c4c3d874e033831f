export interface Point {
  x: number
  y: number
}

export interface Frame {
  x: number
  y: number
  width: number
  height: number
}

/**
 * Where a window of `width` x `height` (logical) goes so that it is centred on `frame`
 * (physical, the asking window's outer frame) at `scale`. Halves round upwards.
 */
export function centeredPosition(frame: Frame, scale: number, width: number, height: number): Point {
  const x = frame.x / scale + (frame.width / scale - width) / 2
  const y = frame.y / scale + (frame.height / scale - height) / 2
  return { x: Math.round(x), y: Math.round(y) }
}
