// What the sign-in page shows for a snapshot, apart from the markup.
import { authMessages } from '../auth/messages'
import { type AuthSnapshot, isFailure } from '../auth/snapshot'
import { accessTexts as t } from './texts'

export interface LoginView {
  eyebrow: string
  heading: string
  description: string
  pending: boolean
  mainButton: { label: string; action: 'retry' | 'start' } | null
  // The sign-in hint and the remember checkbox after the main button.
  offerRemember: boolean
  notice: { title: string; text: string; changeAccount: boolean } | null
}

export function loginView(s: AuthSnapshot): LoginView {
  const failure = isFailure(s)
  const pending = s.status === 'pending'
  const reconnecting = s.status === 'reconnecting'
  const view: LoginView = {
    eyebrow: pending ? t.pendingLabel : t.welcome,
    heading: pending ? t.browserPending : reconnecting ? t.reconnecting : t.title,
    description: pending ? t.browserHint : reconnecting ? t.reconnectingAtStart : t.description,
    pending,
    mainButton: pending ? null : failure ? { label: t.retry, action: 'retry' } : { label: t.signIn, action: 'start' },
    offerRemember: !pending && !failure,
    notice: null,
  }
  if (s.error !== null) {
    view.notice = {
      title: reconnecting ? t.reconnecting : failure ? t.failedTitle : t.noticeTitle,
      text: authMessages[s.error],
      changeAccount: failure && s.error !== 'CONFIGURATION',
    }
  }
  return view
}
