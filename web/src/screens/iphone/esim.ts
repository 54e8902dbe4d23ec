// The eSIM installation test of the iPhone tools: the provider's free test
// profile this build carries (scripts/esim-profile.mjs), or none.
export interface EsimProfile {
  smdpAddress: string
  activationCode: string
  qrCode: string // PNG data URL
}

export const builtEsimProfile: EsimProfile | null = __VADE_ESIM__

// The toggle names what it does next; its icon follows.
export const esimToggle = (expanded: boolean) =>
  expanded ? { label: 'Ocultar QR Code', icon: 'minus' } : { label: 'Exibir QR Code', icon: 'expand' }
