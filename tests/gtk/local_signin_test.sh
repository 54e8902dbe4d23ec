#!/usr/bin/env bash
# The local variant's window under Xvfb signs in through the stand-ins: the
# sign-in page's button opens the system browser (a desktop entry for https
# that hands the URL to a headless Chromium), whose button grants the code;
# the window then shows the signed-in home screen, kept as a screenshot.
#   local_signin_test.sh <local probe> <vade-standins> <output folder> <source dir>
set -uo pipefail
probe=$1 standins=$2 out=$3 src=$4
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null ||
  { echo "no private Secret Service (dbus-run-session, gnome-keyring-daemon)"; exit 77; }
[ -d "$src/web/node_modules/playwright-core" ] || { echo "web/node_modules is missing (npm ci in web/)"; exit 77; }
[ -x "${VADE_CHROMIUM:-/usr/bin/chromium}" ] || { echo "chromium is not installed"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home"
out=$(cd "$out" && pwd)
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config"
export XDG_RUNTIME_DIR="$out/home/run" LOCALAPPDATA="$out/home/local"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The system browser, as the desktop finds it: the default handler of https,
# registered by the same session set-up that `scripts/run --xvfb` uses.
cat >"$out/browser.sh" <<SCRIPT
#!/bin/sh
exec node "$src/tests/gtk/signin_browser.mjs" "\$1" "$src/web" >>"$out/browser.log" 2>&1
SCRIPT
chmod +x "$out/browser.sh"

# The stand-ins, their CA where the local variant keeps it.
ca_dir="$XDG_DATA_HOME/zuriz-vade-dev/local-ca"
env -u ASAN_OPTIONS "$standins" serve --ca-dir "$ca_dir" --port 0 --ready-file "$out/standins.ready" \
  >/dev/null 2>"$out/standins.log" &
standins_pid=$!
trap 'kill $standins_pid 2>/dev/null; wait $standins_pid 2>/dev/null' EXIT
# Their ready line is written once, whole; only stand-ins that hang or end meet the bound.
for _ in $(seq 1200); do [ -s "$out/standins.ready" ] || ! kill -0 $standins_pid 2>/dev/null && break; sleep 0.1; done
[ -s "$out/standins.ready" ] || { echo "the stand-ins did not start"; cat "$out/standins.log"; exit 1; }
# They took free ports; the watcher reads where from their ready line.
export VADE_TEST_STANDINS_READY="$out/standins.ready"
sign_in=$(sed -n 's/.*"sign_in":"\(https:[^"]*\)".*/\1/p' "$out/standins.ready")

xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$src/scripts/lib/private-session.sh" --browser "$out/browser.sh" \
  "$probe" --scenario signin --out "$out" >"$out/stdout" 2>"$out/stderr"

log="$out/probe.log"
fail=0
check() { # check <description> <file> <grep -E pattern>
  if grep -qE "$3" "$2" 2>/dev/null; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
[ -f "$log" ] || { echo "no log"; cat "$out/stderr"; exit 1; }
check "the sign-in page showed" "$log" '^heading '
check "its button was pressed" "$log" '"kind":"click","detail":"button.access-button:not\(.outline\) clicked"'
check "the system browser got the stand-in's authorize page" "$out/browser.log" "^open ${sign_in//./\\.}/vade/authorize$"
check "the browser pressed the stand-in's button and reached the callback" "$out/browser.log" '^callback reached$'
check "the code was exchanged for tokens" "$out/standins.log" '^sign-in POST /auth/vade/token$'
check "the profile was read" "$out/standins.log" '^sign-in GET /auth/vade/me$'
check "the home screen showed" "$log" '^signed-in$'
check "its screenshot was kept" "$log" "^screenshot $out/home-signed-in.png$"
[ -s "$out/home-signed-in.png" ] || { echo "FAILED: no screenshot file"; fail=1; }
if grep -qE '"kind":"(csp|error)"|^timeout$' "$log"; then echo "FAILED: a page error or a time-out"; grep -E '"kind":"(csp|error)"|^timeout$' "$log"; fail=1; fi
if grep -qiE 'bearer|access_token|refresh_token' "$out/standins.log"; then echo "FAILED: a secret in the stand-ins' log"; fail=1; fi
if [ $fail -ne 0 ]; then
  echo "--- probe.log"; tail -n 30 "$log"; echo "--- browser.log"; cat "$out/browser.log" 2>/dev/null
  echo "--- standins.log"; cat "$out/standins.log"; echo "--- stderr"; tail -n 20 "$out/stderr"
fi
exit $fail
