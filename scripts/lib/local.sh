#!/usr/bin/env bash
# The workbench against local stand-ins of the maker's services, on this
# machine only (`scripts/run --local [--xvfb [--screenshot FILE]] [arguments...]`):
# builds the local variant in build/local (service origins on 127.0.0.1, the
# stand-ins' CA trusted in place of the system's roots), starts the stand-ins,
# opens the window and stops the stand-ins when it closes. On a desktop the
# window uses its Secret Service and default browser; --xvfb gives it a
# session of its own (scripts/lib/private-session.sh) where nobody has to
# act: the window's sign-in button is pressed for the demo technician, the
# throwaway browser accepts the stand-ins' key, the stand-ins grant the code
# at once, and the browser's tab closes itself at the callback. SIGTERM,
# SIGINT or SIGHUP ends the build, or the window (with its session and
# display), then the stand-ins (scripts/lib/stop-signals.sh); one that comes
# while Debian packages are installed takes effect once they are.
#   --skip-install-deps   (first, for tests) leaves the Debian packages alone
#   --screenshot FILE     (after --xvfb) FILE shows the virtual display, renewed every 2 s
# Environment: VADE_LOCAL_PORT (default 47861: sign-in; +1 analysis; +2 feed),
# VADE_LOCAL_BUILD (default build/local), VADE_BUILD_JOBS (default: every core).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/dev-data.sh
. scripts/lib/release.sh
. scripts/lib/virtual-trial.sh

install_deps=1
if [ "${1:-}" = "--skip-install-deps" ]; then install_deps=0; shift; fi
virtual=0 picture=""
if [ "${1:-}" = "--xvfb" ]; then virtual=1; shift; fi
if [ "$virtual" -eq 1 ] && [ "${1:-}" = "--screenshot" ]; then
  [ -n "${2:-}" ] || { echo "scripts/run --local: --screenshot needs a file" >&2; exit 1; }
  picture=$(realpath -m -- "$2"); shift 2
fi
if [ "$virtual" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "scripts/run --local: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start it from a desktop session, or use 'scripts/run --local --xvfb' for a virtual display." >&2
  exit 1
fi
if [ "$install_deps" -eq 1 ]; then scripts/install-deps; fi

build="${VADE_LOCAL_BUILD:-build/local}"
port="${VADE_LOCAL_PORT:-47861}"
case "$port" in ''|*[!0-9]*) echo "VADE_LOCAL_PORT must be a port number" >&2; exit 1 ;; esac
if [ "$port" -lt 1024 ] || [ "$port" -gt 65533 ]; then echo "VADE_LOCAL_PORT must be 1024..65533" >&2; exit 1; fi
dev="$(vade_dev_dir)"
ca_dir="$dev/local-ca"
seed="$(vade_dev_release_seed_file)"
here=https://127.0.0.1

# The stand-ins are built first: they give the development key's public half,
# which the variant trusts for the releases their feed serves.
vade_run_group vade_configure_release "$build" -DVADE_BENCH=OFF -DVADE_LOCAL_STANDINS=ON -DVADE_TLS_CA_FILE="$ca_dir/ca.pem" \
  -DVADE_AUTH_API_URL="$here:$port" -DVADE_AUTH_AUTHORIZE_URL="$here:$port/vade/authorize" \
  -DVADE_ANALYSIS_ORIGIN="$here:$((port + 1))/" -DVADE_UPDATE_ORIGIN="$here:$((port + 2))/"
vade_run_group cmake --build "$build" -j "${VADE_BUILD_JOBS:-$(nproc)}" --target vade-standins
standins="$build/standins/vade-standins"
key="$("$standins" key "@$seed")"
vade_run_group cmake -S . -B "$build" -DVADE_UPDATE_TRUST_KEY="$key" >/dev/null
vade_run_group cmake --build "$build" -j "${VADE_BUILD_JOBS:-$(nproc)}"

# The feed serves the variant's own executable as the release. On a virtual
# display nobody can press the stand-ins' sign-in button, so they grant at once.
ready="$build/standins.ready"
rm -f "$ready"
at_once=()
[ "$virtual" -eq 0 ] || at_once=(--grant-at-once)
standins_pid=""
# After the window's stop: stand-ins that hang past their 5 s are killed, as
# the display's server is, so the script's own stop stays bounded.
stop_standins() {
  [ -z "$standins_pid" ] || vade_end "$standins_pid" 5
}
vade_at_exit stop_standins
"$standins" serve --ca-dir "$ca_dir" --port "$port" --release "$build/zuriz-vade" --seed-file "$seed" \
  --ready-file "$ready" "${at_once[@]}" >/dev/null 2>"$build/standins.log" &
standins_pid=$!
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  if ! kill -0 "$standins_pid" 2>/dev/null; then
    echo "scripts/run --local: the stand-ins did not start:" >&2
    cat "$build/standins.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$ready" ] || { echo "scripts/run --local: the stand-ins did not answer in time" >&2; exit 1; }
echo "Local stand-ins on 127.0.0.1:$port-$((port + 2)) (log: $build/standins.log); demo technician, no real account."

# The local variant keeps its own data root: its update store, workspace and
# sign-in lease stay apart from a workbench installed by scripts/run, whose
# lab would otherwise find the local build as its current release.
profile="$dev/local-profile"
(umask 077 && mkdir -p "$profile")
export LOCALAPPDATA="$profile"
unset VADE_UPDATE_ROOT VADE_UPDATE_HEALTH VADE_UPDATE_NONCE VADE_UPDATE_VERSION

code=0
if [ "$virtual" -eq 1 ]; then
  [ -z "$picture" ] || echo "The virtual display: $picture (renewed every 2 s)."
  vade_virtual_trial "$ready" "$picture" "$build/zuriz-vade" "$@" || code=$?
else
  vade_run "$build/zuriz-vade" "$@" || code=$?
fi
exit "$code"
