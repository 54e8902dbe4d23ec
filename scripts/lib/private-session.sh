#!/usr/bin/env bash
# Runs a command in a desktop session of its own, for a window on a virtual
# display (where no desktop session is): a private D-Bus session bus, a
# throwaway gnome-keyring on it as the Secret Service (unlocked, so the vault
# works), and a default https handler for the sign-in. Nothing of the user's
# own keyring, bus or desktop configuration is used or changed; the session's
# files are removed, and the browser it started ended, when the command ends.
#   scripts/lib/private-session.sh [--browser PROGRAM | --chromium [--accept-key SPKI]]
#                                  [--press NAME] [--picture FILE] COMMAND [ARGS...]
# --browser PROGRAM: PROGRAM, called with the address, opens https links.
# --chromium: Debian's chromium, with a throwaway profile, opens them.
# --accept-key SPKI: that profile accepts the server key of this SHA-256
#   (Base64, as vade-standins reports it) whatever its certificate's issuer.
# A default https handler in the user's own configuration comes first.
# --press NAME: the button of that accessible name is pressed once it shows
#   (scripts/lib/press-button.py), for a display nobody can reach.
# --picture FILE: FILE holds a picture of the display, taken every 2 s.
# Answers the command's exit status.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
  echo "usage: private-session.sh [--browser PROGRAM | --chromium [--accept-key SPKI]] [--press NAME] [--picture FILE] COMMAND [ARGS...]" >&2
  exit 2
}
browser="" accept="" press="" picture=""
while [ $# -gt 0 ]; do
  case "$1" in
    --browser) [ $# -ge 2 ] || usage; browser=$2; shift 2 ;;
    --chromium) browser=chromium; shift ;;
    --accept-key) [ $# -ge 2 ] || usage; accept=$2; shift 2 ;;
    --press) [ $# -ge 2 ] || usage; press=$2; shift 2 ;;
    --picture) [ $# -ge 2 ] || usage; picture=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage
# The key's hash goes into the browser's command line: Base64 and nothing else.
case "$accept" in *[!A-Za-z0-9+/=]*) echo "private-session.sh: --accept-key takes a Base64 SHA-256" >&2; exit 2 ;; esac
[ -z "$accept" ] || [ "$browser" = chromium ] || { echo "private-session.sh: --accept-key needs --chromium" >&2; exit 2; }
for p in dbus-run-session gnome-keyring-daemon; do
  command -v "$p" >/dev/null || { echo "private-session.sh: $p is not installed" >&2; exit 1; }
done

session="$(mktemp -d "${TMPDIR:-/tmp}/vade-session.XXXXXX")"
# The throwaway browser may outlive the window that opened it; it is ended
# (by the ids its starter wrote) before its profile is removed.
end_browsers() {
  local pid _
  [ -f "$session/browsers" ] || return 0
  while read -r pid; do
    case "$pid" in ''|*[!0-9]*) continue ;; esac
    grep -qaF "$session/chromium-profile" "/proc/$pid/cmdline" 2>/dev/null && kill "$pid" 2>/dev/null
  done <"$session/browsers"
  for _ in $(seq 50); do
    pgrep -f -- "--user-data-dir=$session/chromium-profile" >/dev/null || break
    sleep 0.1
  done
  # A browser that was ended leaves its temporary folder (where the
  # profile's singleton socket points) behind.
  local socket
  socket=$(readlink "$session/chromium-profile/SingletonSocket" 2>/dev/null) || return 0
  case "$socket" in
    "${TMPDIR:-/tmp}"/*Chromium.*/SingletonSocket) rm -rf -- "$(dirname -- "$socket")" ;;
  esac
}
trap 'end_browsers; rm -rf "$session"' EXIT
mkdir -m 700 "$session/run" "$session/keyring-data" "$session/applications"

if [ "$browser" = chromium ]; then
  command -v chromium >/dev/null || { echo "private-session.sh: chromium is not installed" >&2; exit 1; }
  # Chromium refuses to start as root inside its sandbox; elsewhere it keeps it.
  sandbox=""
  [ "$(id -u)" -ne 0 ] || sandbox="--no-sandbox"
  # The stand-ins' server key is accepted by key, not by trusting their CA:
  # Chromium honours this switch only with a profile folder of its own, so
  # it reaches this throwaway profile alone, needs no certificate database
  # or tool (an NSS database would want certutil), and vouches for no other
  # key the CA might sign. Nothing is added to any trust store.
  trust=""
  [ -z "$accept" ] || trust="--ignore-certificate-errors-spki-list=$accept"
  # No calls to outside services: no background fetches, sign-in, sync,
  # translation, component or safe-browsing updates, metrics or crash
  # reports; the profile's passwords stay out of the session's keyring.
  cat >"$session/chromium" <<SCRIPT
#!/bin/sh
echo \$\$ >>"$session/browsers"
exec chromium $sandbox $trust --user-data-dir="$session/chromium-profile" \\
  --no-first-run --no-default-browser-check --disable-background-networking --disable-component-update \\
  --disable-sync --disable-default-apps --disable-extensions --disable-client-side-phishing-detection \\
  --disable-domain-reliability --disable-breakpad --metrics-recording-only --no-pings --password-store=basic \\
  --disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,InterestFeedContentSuggestions \\
  "\$1"
SCRIPT
  chmod +x "$session/chromium"
  browser="$session/chromium"
fi
if [ -n "$browser" ]; then
  # A data folder ahead of the system's: the user's own mimeapps.list (in the
  # configuration folder) still names the default where it names one.
  cat >"$session/applications/vade-session-browser.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Navegador
Exec="$browser" %u
MimeType=x-scheme-handler/https;
NoDisplay=true
ENTRY
  printf '[Default Applications]\nx-scheme-handler/https=vade-session-browser.desktop\n' \
    >"$session/applications/mimeapps.list"
  export XDG_DATA_DIRS="$session:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
fi

# The keyring daemon keeps its keyring and control socket in folders of the
# session's own, so that it neither finds nor unlocks the user's. The
# helpers run beside the command, on its bus, and end with it.
code=0
VADE_SESSION_PRESS="$press" VADE_SESSION_PICTURE="$picture" dbus-run-session -- sh -c '
  printf vade-session | XDG_DATA_HOME="$0/keyring-data" XDG_RUNTIME_DIR="$0/run" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
    echo "private-session.sh: the keyring did not start" >&2
  helpers=""
  if [ -n "$VADE_SESSION_PRESS" ]; then "$1/press-button.py" "$VADE_SESSION_PRESS" 600 & helpers="$helpers $!"; fi
  if [ -n "$VADE_SESSION_PICTURE" ]; then "$1/display-picture.py" "$VADE_SESSION_PICTURE" 2 & helpers="$helpers $!"; fi
  unset VADE_SESSION_PRESS VADE_SESSION_PICTURE
  shift
  code=0
  "$@" || code=$?
  for pid in $helpers; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  exit "$code"' "$session" "$here" "$@" || code=$?
exit "$code"
