#!/usr/bin/env bash
# The product's window left open under Xvfb for a minute, as a technician
# leaves it: it must still be there at the end (the page's engine collects
# its garbage meanwhile), then a SIGTERM must end it with 0. With the
# sanitizers, any report ends the process, so a report fails this too.
#   long_window_test.sh <zuriz-vade> <output folder> [seconds]
set -uo pipefail
exe=$1 out=$2 seconds=${3:-60}
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/root"
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config"
export LOCALAPPDATA="$out/home/local"
. "$(dirname "$0")/private_runtime.sh" "$out"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A supervised start whose supervisor is not listening: the window opens on
# the sign-in page, the ready line finds nobody, and no launcher refresh runs.
export VADE_UPDATE_ROOT="$out/root" VADE_UPDATE_HEALTH=127.0.0.1:1025 VADE_UPDATE_NONCE="$(printf '%064d' 0)"
export VADE_UPDATE_VERSION=0.1.0 VADE_DEFER_LAUNCHER_REFRESH=1

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '"$1" & echo $! >"$2/pid"; wait $!' _ "$exe" "$out" \
  >"$out/stdout" 2>"$out/stderr" &
runner=$!
for _ in $(seq 1 1200); do [ -s "$out/pid" ] || ! kill -0 $runner 2>/dev/null && break; sleep 0.1; done
pid=$(cat "$out/pid" 2>/dev/null)
[ -n "$pid" ] || { echo "FAILED: the window did not start"; cat "$out/stderr"; exit 1; }

fail=0
waited=0
while [ "$waited" -lt "$seconds" ]; do
  sleep 1; waited=$((waited + 1))
  kill -0 "$pid" 2>/dev/null || break
done
if kill -0 "$pid" 2>/dev/null; then
  echo "ok: the window was still open after $seconds s"
  kill -TERM "$pid"
else
  echo "FAILED: the window ended by itself after about $waited s"
  fail=1
fi
wait "$runner"
code=$?
# The runner's status is the window's own.
if [ "$fail" -eq 0 ]; then
  [ "$code" -eq 0 ] && echo "ok: SIGTERM ended it with 0" || { echo "FAILED: it ended with $code"; fail=1; }
fi
if grep -qE "runtime error|ERROR: AddressSanitizer" "$out/stderr"; then
  echo "FAILED: a sanitizer report"; fail=1
else
  echo "ok: no sanitizer report"
fi
vade_caller_runtime_kept || fail=1
[ "$fail" -eq 0 ] || { echo "--- stderr"; tail -n 40 "$out/stderr"; }
exit "$fail"
