declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The eSIM test profile the pages were built with (vite.config.ts), or null.
declare const __VADE_ESIM__: { smdpAddress: string; activationCode: string; qrCode: string } | null
