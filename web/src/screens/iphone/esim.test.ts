import { describe, expect, it } from 'vitest'
import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import EsimTest from './EsimTest.vue'
import { builtEsimProfile, type EsimProfile, esimToggle } from './esim'

const profile: EsimProfile = {
  smdpAddress: 'smdp.provider.test',
  activationCode: 'ABCDE-12345-FGHIJ6',
  qrCode: 'data:image/png;base64,iVBORw0KGgo=',
}
// The markup without scoped-style marks and fragment comments.
const render = async (p: EsimProfile | null) =>
  (await renderToString(createSSRApp({ render: () => h(EsimTest, { profile: p }) })))
    .replace(/ data-v-[0-9a-f]+/g, '')
    .replace(/<!--[^>]*-->/g, '')
const text = (html: string) => html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ')

describe('eSIM test section', () => {
  it('with a test profile: the collapsed toggle, then the image, the steps and both values', async () => {
    const html = await render(profile)
    expect(html).toMatch(/<h2 id="iphone-esim">.*Teste de eSIM<\/h2>/)
    expect(text(html)).toContain('Ao confirmar no iPhone, você adiciona um perfil gratuito da BetterRoaming.')
    expect(html).toMatch(/<button type="button" class="button primary" aria-expanded="false" aria-controls="iphone-esim-steps">.*data-icon="expand".*Exibir QR Code<\/button>/)
    // The steps block starts hidden and holds everything the toggle shows.
    expect(html).toMatch(/<div id="iphone-esim-steps" class="esim-steps" style="display:none;">/)
    expect(html).toContain(`<img class="esim-qr" src="${profile.qrCode}" width="296" height="296" alt="QR Code de instalação do eSIM BetterRoaming">`)
    expect(text(html)).toContain('Como testar no iPhone Conecte o iPhone ao Wi-Fi.')
    expect(text(html)).toContain('Em Ajustes › Celular › Adicionar eSIM , toque em Usar QR Code e aponte a câmera para a tela do Vade.')
    expect(text(html)).toContain('Confirme a instalação e confira se a nova linha aparece em Ajustes › Celular .')
    expect(html).toMatch(/<details><summary>Inserir os dados manualmente<\/summary>/)
    expect(html).toContain('<dt>Endereço SM-DP+</dt><dd><code>smdp.provider.test</code></dd>')
    expect(html).toContain('<dt>Código de ativação</dt><dd><code>ABCDE-12345-FGHIJ6</code></dd>')
    expect(html).not.toContain('não tem um perfil de teste')
  })

  it('without one: heading and text, and one sentence in place of the toggle', async () => {
    const html = await render(null)
    expect(html).toMatch(/<h2 id="iphone-esim">.*Teste de eSIM<\/h2>/)
    expect(text(html)).toContain('O uso de dados móveis exige um plano à parte.')
    expect(html).toContain('<p class="esim-absent">Esta versão do Vade não tem um perfil de teste de eSIM configurado.</p>')
    for (const absent of ['<button', '<img', 'Como testar no iPhone', 'Inserir os dados manualmente']) expect(html).not.toContain(absent)
  })

  it('the toggle names what it does next, with its icon', () => {
    expect(esimToggle(false)).toEqual({ label: 'Exibir QR Code', icon: 'expand' })
    expect(esimToggle(true)).toEqual({ label: 'Ocultar QR Code', icon: 'minus' })
  })

  it('a build given no profile carries none', () => {
    expect(builtEsimProfile).toBeNull()
  })
})
