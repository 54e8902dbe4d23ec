// Where the signature sits and how the camera frames the phone above it, for
// a stage of w by h CSS pixels.

export interface SignatureLayout {
  word: number // "ZURIZ", px
  second: number // "VADE"
  motto: number
  gap: number
  bottom: number // from the stage's bottom edge
  top: number // the signature's top edge, from the stage's top
}

export function signatureLayout(w: number, h: number): SignatureLayout {
  const word = Math.min(0.122 * w, 0.105 * h)
  const second = 0.34 * word
  const motto = Math.max(8, 0.115 * word)
  const gap = 0.22 * word
  const bottom = Math.max(25, 0.055 * h)
  const height = word + gap + second + gap + motto
  return { word, second, motto, gap, bottom, top: h - bottom - height }
}

export const fieldOfView = 35 // degrees, vertical
export const phoneSize = { width: 3.2, height: 6.55 }

export interface CameraFrame {
  distance: number // from the phone's centre
  shiftY: number // how far the camera looks below the phone's centre, in scene units, so the phone sits in its area
  areaTop: number
  areaBottom: number
}

// The phone whole in the area above the signature, with a margin, at any
// proportion of the stage.
export function cameraFrame(w: number, h: number, margin = 1.18): CameraFrame {
  const sig = signatureLayout(w, h)
  const areaTop = Math.max(20, 0.045 * h)
  const areaBottom = Math.max(areaTop + 40, sig.top - Math.max(20, 0.025 * h))
  const areaHeight = areaBottom - areaTop
  const tan = Math.tan(((fieldOfView / 2) * Math.PI) / 180)
  const aspect = w / h
  // The visible height at distance d is 2 d tan; the phone takes areaHeight/h of it.
  const byHeight = (phoneSize.height * margin) / (2 * tan * (areaHeight / h))
  const byWidth = (phoneSize.width * margin) / (2 * tan * aspect)
  const distance = Math.max(byHeight, byWidth)
  const visible = 2 * distance * tan
  const areaMiddle = (areaTop + areaBottom) / 2
  const shiftY = ((areaMiddle - h / 2) / h) * visible
  return { distance, shiftY, areaTop, areaBottom }
}

export type Motion = 'reduced' | 'paused' | 'hidden' | 'running'

export function motionState(reduced: boolean, paused: boolean, hidden: boolean): Motion {
  if (reduced) return 'reduced'
  if (paused) return 'paused'
  if (hidden) return 'hidden'
  return 'running'
}
