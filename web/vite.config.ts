import { resolve } from 'node:path'
import { defineConfig, type HtmlTagDescriptor, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

// The entry script (boot.ts) only imports the application, so the browser
// would learn of the application's files one round trip after the entry's.
// These tags have it fetch them beside the entry script; the import then
// finds them already loaded, and need not wait for its style sheet.
function preloadImportedApplication(): Plugin {
  return {
    name: 'vade-preload-imported-application',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { chunk, bundle }) {
        if (!chunk || !bundle) return
        const scripts = new Set<string>()
        const styles = new Set<string>()
        const visit = (file: string) => {
          const c = bundle[file]
          if (c?.type !== 'chunk' || scripts.has(file)) return
          scripts.add(file)
          c.viteMetadata?.importedCss.forEach((css) => styles.add(css))
          c.imports.forEach(visit)
        }
        chunk.dynamicImports.forEach(visit)
        // What the entry itself pulls in already has its tag.
        for (const file of [chunk.fileName, ...chunk.imports]) scripts.delete(file)
        const tags: HtmlTagDescriptor[] = [
          ...[...scripts].map((file) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: '/' + file } })),
          ...[...styles].map((file) => ({ tag: 'link', attrs: { rel: 'stylesheet', crossorigin: true, href: '/' + file } })),
        ]
        return tags.map((t) => ({ ...t, injectTo: 'head' as const }))
      },
    },
  }
}

// The pages run under a policy with no inline scripts, no eval and no data:
// fonts, and the guided test page is served from "/test/<token>/" with its
// files under "/assets/"; these settings keep the build within that.
export default defineConfig({
  base: '/',
  plugins: [vue(), preloadImportedApplication()],
  // The pages use only <script setup>: Vue's Options API support and its
  // production debugging aids are left out of the runtime.
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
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
