import { resolve } from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The pages run under a policy with no inline scripts, no eval and no data:
// fonts, and the guided test page is served from "/test/<token>/" with its
// files under "/assets/"; these settings keep the build within that.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The guided test page runs in whatever browser the phone has.
    target: 'es2019',
    rollupOptions: {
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
