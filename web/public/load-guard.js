// The entry page's first script, kept outside the application's module graph:
// when that graph cannot be fetched or fails while it is evaluated, nothing
// of the application runs, so this one says so on the page instead of
// leaving it blank. Once the application has mounted, later errors are the
// application's own to show.
window.addEventListener(
  'error',
  function (event) {
    var root = document.getElementById('app')
    if (!root || root.childElementCount > 0) return
    var target = event.target
    var isScript = target && target.tagName === 'SCRIPT'
    if (!isScript && !(event instanceof ErrorEvent)) return
    console.error('Falha ao carregar o Zuriz Vade.', isScript ? target.src : event.error || event.message)
    root.textContent = 'Não foi possível carregar o Zuriz Vade.'
  },
  true,
)
