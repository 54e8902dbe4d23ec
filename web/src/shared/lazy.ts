import { type Component, defineAsyncComponent, h } from 'vue'

// A part of the page kept in a chunk of its own. Should the chunk fail to
// load, the page says so as public/load-guard.js does, rather than stay blank.
export function lazyPart(loader: () => Promise<Component | { default: Component }>): Component {
  return defineAsyncComponent({
    loader,
    errorComponent: () => h('p', { class: 'load-failed', role: 'alert' }, 'Não foi possível carregar o Zuriz Vade.'),
    onError(error, _retry, fail) {
      console.error('Falha ao carregar o Zuriz Vade.', error)
      fail()
    },
  })
}
