#!/usr/bin/env bash
# The session that `scripts/run --xvfb` gives the window: a Secret Service on
# a bus of its own whose default collection is unlocked before the command
# starts, a bus on which nothing else that could open a keyring can be
# started, the given browser as the handler of https links unless the user's
# settings name one, and nothing of the user's keyring or settings read,
# changed or left running; the accessibility bus and the throwaway Chromium
# write nothing into the user's folders, and the browser is ended while its
# session's bus is still there.
#   private_session_test.sh <source dir> <output folder>
set -uo pipefail
src=$1 out=$2
for p in dbus-run-session gnome-keyring-daemon gdbus gio; do
  command -v "$p" >/dev/null || { echo "$p is not installed"; exit 77; }
done
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp"
out=$(cd "$out" && pwd)
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CONFIG_HOME="$out/home/config"
export XDG_CACHE_HOME="$out/home/cache" XDG_RUNTIME_DIR="$out/home/run" TMPDIR="$out/tmp"
unset DBUS_SESSION_BUS_ADDRESS XDG_DATA_DIRS
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The user's own keyring, which the session must neither unlock nor change.
printf 'not a keyring the session may touch' >"$XDG_DATA_HOME/keyrings/login.keyring"

for who in session user; do
  cat >"$out/$who-browser.sh" <<SCRIPT
#!/bin/sh
echo "\$1" >>"$out/opened-by-$who"
SCRIPT
  chmod +x "$out/$who-browser.sh"
done
# Every entry under the user's folders, with its kind and mode, and the
# content of every file.
files() { find "$HOME" -printf '%y %m %p\n' | sort; find "$HOME" -type f -exec sha256sum {} + | sort; }

fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }   # check <description> <test>
# unchanged <run>: the user's folders are as before the run; if not, what changed.
unchanged() { cmp -s "$out/$1.before" "$out/$1.after" || { diff "$out/$1.before" "$out/$1.after"; return 1; }; }

# run <name>: the session with the test's browser, asked at once for the
# collection's lock state (a client that asks before the session's keyring
# owns its name would have D-Bus start another daemon, on the user's
# keyring), for what its bus could start, for the accessibility bus, and to
# open an https address.
run() {
  files >"$out/$1.before"
  "$src/scripts/lib/private-session.sh" --browser "$out/session-browser.sh" sh -c '
    gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/aliases/default \
      -m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked
    echo "bus $DBUS_SESSION_BUS_ADDRESS"
    echo "activatable $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.ListActivatableNames)"
    echo "a11y $(gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress)"
    gio open "https://127.0.0.1:9/vade/authorize?run=$0"' "$1" >"$out/$1.stdout" 2>"$out/$1.stderr"
  echo $? >"$out/$1.code"
  files >"$out/$1.after"
}
# left <session runtime folder> <bus address>: the processes still running with either.
left() { grep -laF -e "DBUS_SESSION_BUS_ADDRESS=$2" -e "XDG_RUNTIME_DIR=$1" /proc/[0-9]*/environ 2>/dev/null; }
# runtime <run>: the session's runtime folder, where its accessibility bus was.
runtime() { sed -n "s|^a11y ('unix:path=\(/tmp/vade-run\.[^/]*\)/at-spi/.*|\1|p" "$out/$1.stdout"; }
opened() { # opened <who> <run>: the browser got the run's address (a bound only for a hang)
  for _ in $(seq 1200); do grep -qx "https://127.0.0.1:9/vade/authorize?run=$2" "$out/opened-by-$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

run clean
check "the command ran and its status came back" '[ "$(cat "$out/clean.code")" = 0 ]'
check "it ran on a bus of its own" 'grep -q "^bus unix:" "$out/clean.stdout"'
check "the session's default collection is unlocked when the command asks first" 'grep -qx "(<false>,)" "$out/clean.stdout"'
check "no other keyring daemon was started" '! grep -qiE "keyring|collection" "$out/clean.stderr"'
only_a11y="(['org.freedesktop.DBus', 'org.a11y.Bus'],)"
check "its bus can start the accessibility bus and nothing else" '[ "$(sed -n "s/^activatable //p" "$out/clean.stdout")" = "$only_a11y" ]'
session=$(runtime clean)
check "the accessibility bus keeps its socket in the session's runtime folder" '[ -n "$session" ]'
check "https links open in the given browser" 'opened session clean'
check "nothing in the user's folders was written or changed" 'unchanged clean'
check "the session's files are gone" '[ -z "$(ls -A "$TMPDIR")" ] && [ -n "$session" ] && [ ! -e "$session" ]'
bus=$(sed -n 's/^bus //p' "$out/clean.stdout")
check "no process of the session is left" '[ -n "$bus" ] && [ -n "$session" ] && [ -z "$(left "$session" "$bus")" ]'

# The throwaway Chromium, on a display of its own, keeps everything it
# writes out of the user's folders. It has written its crash-report
# settings, before anything else it keeps, once it holds its profile; the
# command ends then, while the browser is still starting. The browser is
# started through a stand-in on PATH that notes the runtime folder it is
# given (Chromium's own processes overwrite what /proc shows of their
# environment), where its settings client writes when the browser cannot
# reach its bus.
if command -v chromium >/dev/null && command -v Xvfb >/dev/null; then
  mkdir -p "$out/bin"
  cat >"$out/bin/chromium" <<SCRIPT
#!/bin/sh
echo "\${XDG_RUNTIME_DIR-}" >>"$out/browser-runtime"
exec $(command -v chromium) "\$@"
SCRIPT
  chmod +x "$out/bin/chromium"
  files >"$out/chromium.before"
  PATH="$out/bin:$PATH" "$src/scripts/lib/virtual-display.sh" "$src/scripts/lib/private-session.sh" --chromium sh -c '
    echo "bus $DBUS_SESSION_BUS_ADDRESS"
    echo "a11y $(gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress)"
    gio open "https://127.0.0.1:9/vade/authorize?run=chromium" || exit 1
    for _ in $(seq 3000); do   # a browser that never starts is a hang: 5 minutes
      for lock in "$TMPDIR"/vade-session.*/chromium-profile/SingletonLock; do [ -L "$lock" ] && exit 0; done
      sleep 0.1
    done
    exit 1' >"$out/chromium.stdout" 2>"$out/chromium.stderr"
  echo $? >"$out/chromium.code"
  files >"$out/chromium.after"
  bus=$(sed -n 's/^bus //p' "$out/chromium.stdout")
  session=$(runtime chromium)
  check "the throwaway Chromium started" '[ "$(cat "$out/chromium.code")" = 0 ]'
  check "the throwaway Chromium wrote nothing into the user's folders" 'unchanged chromium'
  check "the throwaway Chromium has the session's runtime folder" \
    '[ -n "$session" ] && [ "$(sort -u "$out/browser-runtime")" = "$session" ]'
  check "the throwaway Chromium never lost its bus" '! grep -qE "connect to socket /tmp/vade-run|D-Bus connection was disconnected" "$out/chromium.stderr"'
  check "the session's files are gone after Chromium" '[ -z "$(ls -A "$TMPDIR")" ] && [ -n "$session" ] && [ ! -e "$session" ]'
  check "no process of the session with Chromium is left" '[ -n "$bus" ] && [ -n "$session" ] && [ -z "$(left "$session" "$bus")" ] && ! pgrep -f -- "--user-data-dir=$TMPDIR/" >/dev/null'
else
  echo "FAILED: chromium and Xvfb are needed for the throwaway browser's check"; fail=1
fi

# A browser the user chose comes first.
cat >"$XDG_DATA_HOME/applications/user-browser.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=User browser
Exec=$out/user-browser.sh %u
MimeType=x-scheme-handler/https;
ENTRY
printf '[Default Applications]\nx-scheme-handler/https=user-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
run chosen
check "the user's own browser opens https links" 'opened user chosen'
check "the given browser then is left alone" '! grep -q "run=chosen" "$out/opened-by-session" 2>/dev/null'

# The key the throwaway browser accepts reaches its command line: only a
# Base64 hash is taken, and only for that browser.
"$src/scripts/lib/private-session.sh" --chromium --accept-key 'AAAA --no-sandbox' true 2>/dev/null
check "an accepted key that is not Base64 is refused" '[ $? -eq 2 ]'
"$src/scripts/lib/private-session.sh" --browser "$out/session-browser.sh" --accept-key AAAA true 2>/dev/null
check "an accepted key without the throwaway Chromium is refused" '[ $? -eq 2 ]'

# The virtual display takes every client, one after the other: a server
# that reset when its last client left refused the one that came during
# the reset (7 of 300 here), and a window starting then died with "cannot
# open the display".
if command -v Xvfb >/dev/null; then
  "$src/scripts/lib/virtual-display.sh" /usr/bin/python3 -c '
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
refused = 0
for _ in range(500):
    d = x.XOpenDisplay(None)
    if d: x.XCloseDisplay(d)
    else: refused += 1
print(f"refused {refused} of 500")' >"$out/clients.stdout" 2>&1
  check "the virtual display takes 500 clients in a row" 'grep -qx "refused 0 of 500" "$out/clients.stdout"'
fi

if [ $fail -ne 0 ]; then
  for r in clean chosen chromium clients; do echo "--- $r"; cat "$out/$r.stdout" "$out/$r.stderr" 2>/dev/null; done
fi
exit $fail
