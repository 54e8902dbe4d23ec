#!/usr/bin/env bash
# The local trial on a virtual display needs no hands: from a clean HOME, the
# local variant's window, in the session and with the throwaway Chromium
# that `scripts/run --local --xvfb` gives it (scripts/lib/virtual-trial.sh),
# reaches the home screen while the watcher presses nothing. The session
# presses the window's sign-in button, Chromium must accept the stand-ins'
# key on its own (a certificate warning would stop it), the stand-ins grant
# the code at once (a page with a button would stop it), and the browser's
# tab must close itself at the callback, leaving nothing over the window.
#   local_trial_test.sh <local probe> <vade-standins> <output folder> <source dir>
set -uo pipefail
probe=$1 standins=$2 out=$3 src=$4
for p in xvfb-run dbus-run-session gnome-keyring-daemon; do
  command -v "$p" >/dev/null || { echo "$p is not installed"; exit 77; }
done
command -v chromium >/dev/null || { echo "chromium is not installed"; exit 77; }
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); gi.require_version("Gdk", "3.0")' 2>/dev/null ||
  { echo "python3-gi with Atspi and Gdk is not installed (scripts/install-deps)"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp"
out=$(cd "$out" && pwd)
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config"
export XDG_RUNTIME_DIR="$out/home/run" LOCALAPPDATA="$out/home/local" TMPDIR="$out/tmp"
unset XDG_DATA_DIRS DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY NO_AT_BRIDGE
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The stand-ins as the trial starts them on a virtual display.
ca_dir="$XDG_DATA_HOME/zuriz-vade-dev/local-ca"
env -u ASAN_OPTIONS "$standins" serve --ca-dir "$ca_dir" --port 0 --ready-file "$out/standins.ready" \
  --grant-at-once >/dev/null 2>"$out/standins.log" &
standins_pid=$!
trap 'kill $standins_pid 2>/dev/null; wait $standins_pid 2>/dev/null' EXIT
# Their ready line is written once, whole; only stand-ins that hang or end meet the bound.
for _ in $(seq 1200); do [ -s "$out/standins.ready" ] || ! kill -0 $standins_pid 2>/dev/null && break; sleep 0.1; done
[ -s "$out/standins.ready" ] || { echo "the stand-ins did not start"; cat "$out/standins.log"; exit 1; }
# They took free ports; the watcher reads where from their ready line.
export VADE_TEST_STANDINS_READY="$out/standins.ready"

. "$src/scripts/lib/virtual-trial.sh"
vade_virtual_trial "$out/standins.ready" "$out/display.png" "$probe" --scenario hands-off --out "$out" \
  >"$out/stdout" 2>"$out/stderr"

log="$out/probe.log"
fail=0
check() { # check <description> <file> <grep -E pattern>
  if grep -qE "$3" "$2" 2>/dev/null; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
refute() { # refute <description> <file> <grep -E pattern>
  if grep -qE "$3" "$2" 2>/dev/null; then echo "FAILED: $1"; grep -E "$3" "$2" | head -3; fail=1; else echo "ok: $1"; fi
}
[ -f "$log" ] || { echo "no log"; cat "$out/stderr"; exit 1; }
check "the sign-in page showed" "$log" '^heading Acesse sua bancada\.$'
refute "the watcher pressed nothing" "$log" '"kind":"click"'
check "the session pressed the window's sign-in button" "$out/stdout" '^pressed '
check "the throwaway browser reached the stand-ins' authorize page" "$out/standins.log" '^sign-in GET /vade/authorize$'
refute "no page waited for a button in the browser" "$out/standins.log" '^sign-in GET /vade/authorize/grant$'
check "the code was exchanged for tokens" "$out/standins.log" '^sign-in POST /auth/vade/token$'
check "the profile was read" "$out/standins.log" '^sign-in GET /auth/vade/me$'
check "the home screen showed" "$log" '^signed-in$'
check "no browser window was left over the workbench" "$log" '^browser-windows 0$'
check "its screenshot was kept" "$log" "^screenshot $out/home-signed-in.png$"
[ -s "$out/home-signed-in.png" ] || { echo "FAILED: no screenshot file"; fail=1; }
[ -s "$out/display.png" ] || { echo "FAILED: no picture of the virtual display"; fail=1; }
refute "no page error or time-out" "$log" '"kind":"(csp|error)"|^timeout$'
refute "no secret in the stand-ins' log" "$out/standins.log" '[Bb]earer|access_token|refresh_token'
left=$(pgrep -f -- "--user-data-dir=$TMPDIR/" 2>/dev/null)
if [ -z "$left" ]; then echo "ok: the session ended its browser"; else echo "FAILED: browser processes left: $left"; fail=1; fi
if [ -z "$(ls -A "$TMPDIR")" ]; then echo "ok: the session's files are gone"; else echo "FAILED: left in TMPDIR: $(ls -A "$TMPDIR")"; fail=1; fi
if [ $fail -ne 0 ]; then
  echo "--- probe.log"; tail -n 30 "$log"; echo "--- stdout"; tail -n 20 "$out/stdout"
  echo "--- standins.log"; cat "$out/standins.log"; echo "--- stderr"; grep -v '^dbus-daemon' "$out/stderr" | tail -n 30
fi
exit $fail
