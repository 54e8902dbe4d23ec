#!/usr/bin/env bash
# The session that `scripts/run --xvfb` gives the window: a Secret Service on
# a bus of its own whose default collection is unlocked, the given browser
# as the handler of https links unless the user's settings name one, and
# nothing of the user's keyring or settings read, changed or left running.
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
files() { find "$HOME" -type f -exec sha256sum {} + | sort; }

fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }   # check <description> <test>

# run <name>: the session with the test's browser, asked for the collection's
# lock state and to open an https address.
run() {
  files >"$out/$1.before"
  "$src/scripts/lib/private-session.sh" --browser "$out/session-browser.sh" sh -c '
    echo "bus $DBUS_SESSION_BUS_ADDRESS"
    gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/aliases/default \
      -m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked
    gio open "https://127.0.0.1:9/vade/authorize?run=$0"' "$1" >"$out/$1.stdout" 2>"$out/$1.stderr"
  echo $? >"$out/$1.code"
  files >"$out/$1.after"
}
opened() { # opened <who> <run>: the browser got the run's address (a bound only for a hang)
  for _ in $(seq 1200); do grep -qx "https://127.0.0.1:9/vade/authorize?run=$2" "$out/opened-by-$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

run clean
check "the command ran and its status came back" '[ "$(cat "$out/clean.code")" = 0 ]'
check "it ran on a bus of its own" 'grep -q "^bus unix:" "$out/clean.stdout"'
check "the session's default collection is unlocked" 'grep -qx "(<false>,)" "$out/clean.stdout"'
check "https links open in the given browser" 'opened session clean'
check "nothing in the user's folders was written or changed" 'cmp -s "$out/clean.before" "$out/clean.after"'
check "the session's files are gone" '[ -z "$(ls -A "$TMPDIR")" ]'
bus=$(sed -n 's/^bus //p' "$out/clean.stdout")
left=$(grep -laF "DBUS_SESSION_BUS_ADDRESS=$bus" /proc/[0-9]*/environ 2>/dev/null)
check "no process of the session is left" '[ -n "$bus" ] && [ -z "$left" ]'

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

if [ $fail -ne 0 ]; then
  for r in clean chosen; do echo "--- $r"; cat "$out/$r.stdout" "$out/$r.stderr" 2>/dev/null; done
fi
exit $fail
