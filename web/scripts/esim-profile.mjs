// The eSIM test profile the pages are built with: the provider's SM-DP+
// address and activation code (VADE_ESIM_SMDP_ADDRESS and
// VADE_ESIM_ACTIVATION_CODE, checked by the CMake configuration that sets
// them) and the QR image that installs it, the standard activation text
// "LPA:1$<address>$<code>" encoded by qrencode as a PNG data URL. Null when
// the build supplies no profile.
import { execFileSync } from 'node:child_process'

export function esimProfile(env = process.env) {
  const smdpAddress = env.VADE_ESIM_SMDP_ADDRESS ?? ''
  const activationCode = env.VADE_ESIM_ACTIVATION_CODE ?? ''
  if (!smdpAddress && !activationCode) return null
  if (!smdpAddress || !activationCode) {
    throw new Error('the eSIM test profile needs both VADE_ESIM_SMDP_ADDRESS and VADE_ESIM_ACTIVATION_CODE')
  }
  // Medium error correction: the code is read by a phone's camera off a screen.
  const png = execFileSync('qrencode', ['-t', 'PNG', '-l', 'M', '-s', '8', '-m', '4', '-o', '-', `LPA:1$${smdpAddress}$${activationCode}`])
  return { smdpAddress, activationCode, qrCode: `data:image/png;base64,${png.toString('base64')}` }
}
