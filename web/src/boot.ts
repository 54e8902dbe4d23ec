// The entry document's only script: loads the application with everything
// it depends on, and says so on the page when any of it fails to load.
import('./main').catch((error: unknown) => {
  console.error('Falha ao carregar o Zuriz Vade.', error)
  const root = document.getElementById('app')
  if (root) root.textContent = 'Não foi possível carregar o Zuriz Vade.'
})
