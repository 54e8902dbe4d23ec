#!/usr/bin/env bash
# The product's window started as the update lab starts a stored release:
# the lab's handshake, the deferred launcher refresh, the lab's engine's
# shader cache, the release's folder as its working folder. Its sign-in
# button is pressed, and the browser it opens (the session's default https
# handler, a script that records where it runs) must get the environment the
# technician's session would give it: none of the lab's handshake nor of the
# workbench's own settings, and the user's home as its working folder, so
# that whatever is started from it, the workbench's launcher included,
# starts as it would from the desktop.
#   opened_environment_test.sh <zuriz-vade> <application identifier> <source dir> <output folder>
set -uo pipefail
exe=$1 identifier=$2 src=$3 out=$4
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
for p in dbus-daemon gnome-keyring-daemon gdbus; do
  command -v "$p" >/dev/null || { echo "no private desktop session ($p)"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "no accessibility bindings to press the sign-in button"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/root" "$out/run" "$out/release"
out=$(cd "$out" && pwd)
chmod 700 "$out/run"
ln -s "$(realpath "$exe")" "$out/release/app"
export HOME="$out/home" XDG_RUNTIME_DIR="$out/run"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME LOCALAPPDATA WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
unset MESA_SHADER_CACHE_DIR
export GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
root="$HOME/.local/share/$identifier"

# The opened browser writes what it was given, whole, then says so on a
# FIFO the test holds open both ways, so the test's read waits on the word
# itself and never on a writer that is not there.
mkfifo "$out/opened.fifo"
exec 3<>"$out/opened.fifo"
cat >"$out/browser.sh" <<SCRIPT
#!/bin/sh
{ pwd; env; } >"$out/opened.part" && mv "$out/opened.part" "$out/opened"
echo opened >"$out/opened.fifo"
SCRIPT
chmod +x "$out/browser.sh"

# The supervisor's side of the start: the ready line carries the window's
# process id. A page that never gets ready is a hang: 5 minutes.
mkfifo "$out/port"
python3 "$(dirname "$0")/ready_listener.py" "$out/port" >"$out/ready" &
listener=$!
read -r port <"$out/port"
(umask 077 && mkdir -p "$root/webview-updater/cache")
(
  cd "$out/release" &&
    exec env VADE_UPDATE_ROOT="$out/root" VADE_UPDATE_HEALTH="127.0.0.1:$port" \
      VADE_UPDATE_NONCE="$(printf '%064d' 0)" VADE_UPDATE_VERSION=0.1.0 VADE_DEFER_LAUNCHER_REFRESH=1 \
      MESA_SHADER_CACHE_DIR="$root/webview-updater/cache" \
      xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$src/scripts/lib/private-session.sh" \
      --browser "$out/browser.sh" --press "Entrar com Zuriz" "$out/release/app"
) >"$out/stdout" 2>"$out/stderr" &
runner=$!
wait "$listener"
pid=$(awk '{ print $2 }' "$out/ready")
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }   # check <description> <test>
check "the page got ready through the lab's handshake" '[[ "$pid" =~ ^[0-9]+$ ]]'
word=""
[ "$fail" -eq 0 ] && read -r -t 300 -u 3 word
check "the sign-in opened the browser" '[ "$word" = opened ]'
if [[ "$pid" =~ ^[0-9]+$ ]]; then kill -TERM "$pid"; else kill -TERM "$runner"; fi
wait "$runner"
check "the window ended with 0" '[ $? -eq 0 ]'

if [ -f "$out/opened" ]; then
  folder=$(head -n 1 "$out/opened")
  check "the browser runs in the user's home, not in the release's folder ($folder)" '[ "$folder" = "$HOME" ]'
  for name in VADE_UPDATE_ROOT VADE_UPDATE_HEALTH VADE_UPDATE_NONCE VADE_UPDATE_VERSION \
              VADE_DEFER_LAUNCHER_REFRESH MESA_SHADER_CACHE_DIR; do
    check "the browser got no $name" '! grep -q "^$name=" "$out/opened"'
  done
  check "the browser got the session's own variables" 'grep -qx "HOME=$HOME" "$out/opened"'
fi
if grep -qE "runtime error|ERROR: AddressSanitizer" "$out/stderr"; then echo "FAILED: a sanitizer report"; fail=1; fi
[ "$fail" -eq 0 ] || { echo "--- opened"; cat "$out/opened" 2>/dev/null; echo "--- stderr"; tail -n 40 "$out/stderr"; }
exit "$fail"
