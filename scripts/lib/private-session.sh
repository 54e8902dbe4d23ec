#!/usr/bin/env bash
# Runs a command in a desktop session of its own, for a window on a virtual
# display (where no desktop session is): a private D-Bus session bus, a
# throwaway gnome-keyring on it as the Secret Service (unlocked, so the vault
# works), and a default https handler for the sign-in. Nothing of the user's
# own keyring, bus or desktop configuration is used or changed; the session's
# files are removed when the command ends.
#   scripts/lib/private-session.sh [--browser PROGRAM | --chromium] COMMAND [ARGS...]
# --browser PROGRAM: PROGRAM, called with the address, opens https links.
# --chromium: Debian's chromium, with a throwaway profile, opens them.
# A default https handler in the user's own configuration comes first.
# Answers the command's exit status.
set -euo pipefail

browser=""
case "${1:-}" in
  --browser) browser=$2; shift 2 ;;
  --chromium) browser=chromium; shift ;;
esac
[ $# -gt 0 ] || { echo "usage: private-session.sh [--browser PROGRAM | --chromium] COMMAND [ARGS...]" >&2; exit 2; }
for p in dbus-run-session gnome-keyring-daemon; do
  command -v "$p" >/dev/null || { echo "private-session.sh: $p is not installed" >&2; exit 1; }
done

session="$(mktemp -d "${TMPDIR:-/tmp}/vade-session.XXXXXX")"
trap 'rm -rf "$session"' EXIT
mkdir -m 700 "$session/run" "$session/keyring-data" "$session/applications"

if [ "$browser" = chromium ]; then
  command -v chromium >/dev/null || { echo "private-session.sh: chromium is not installed" >&2; exit 1; }
  # Chromium refuses to start as root inside its sandbox.
  sandbox=""
  [ "$(id -u)" -ne 0 ] || sandbox="--no-sandbox"
  cat >"$session/chromium" <<SCRIPT
#!/bin/sh
exec chromium $sandbox --user-data-dir="$session/chromium-profile" --no-first-run --no-default-browser-check "\$1"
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
# session's own, so that it neither finds nor unlocks the user's.
code=0
dbus-run-session -- sh -c '
  printf vade-session | XDG_DATA_HOME="$0/keyring-data" XDG_RUNTIME_DIR="$0/run" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
    echo "private-session.sh: the keyring did not start" >&2
  exec "$@"' "$session" "$@" || code=$?
exit "$code"
