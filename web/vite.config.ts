import { resolve } from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { esimProfile } from './scripts/esim-profile.mjs'

// The pages run under a policy with no inline scripts, no eval and no data:
// fonts, and the guided test page is served from "/test/<token>/" with its
// files under "/assets/"; these settings keep the build within that.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  // The pages use only <script setup>: Vue's Options API support and its
  // production debugging aids are left out of the runtime.
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    // The eSIM test profile of this build, or null (scripts/esim-profile.mjs).
    __VADE_ESIM__: JSON.stringify(esimProfile()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Both shells' engines know modulepreload; a browser that does not just
    // fetches the module when it is imported, so the polyfill's extra file in
    // front of the application is not worth its round trip.
    modulePreload: { polyfill: false },
    // The guided test page runs in whatever browser the phone has.
    target: 'es2019',
    rollupOptions: {
      // The entry page loads the application as one static module graph (its
      // chunk named "main"), so the browser fetches and evaluates it with the
      // document instead of one dynamic import later; public/load-guard.js
      // reports a graph that fails.
      output: { entryFileNames: (chunk) => (chunk.name === 'index' ? 'assets/main-[hash].js' : 'assets/[name]-[hash].js') },
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        'device-test': resolve(import.meta.dirname, 'device-test.html'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
})
