#!/usr/bin/env bash
# Start-up through the update lab, measured against starting the application
# directly: the time from the process's start to the page's first
# desktop_ready call, on one virtual display.
#   direct     the application started as a supervisor would start it
#   lab        the installed launcher, already the current release: the lab
#              checks the store and an unreachable feed, then becomes the
#              application itself
#   fresh      a new installation: the lab stores the launcher as the first
#              release and starts it under supervision
# Uses the lab probe (the product's start-up with a trust key from the
# environment) and the run script's install step, under a temporary data
# folder and a throw-away development key.
#   bench/lab_startup.sh [runs]   (default 7; needs xvfb-run)
# Uses the release build in $VADE_BENCH_BUILD (default build/release, the one bench/README.md configures),
# configuring it only when it does not exist yet. The three kinds run
# interleaved, one of each per round; prints each median and the median of
# the rounds' ratios to `direct` with their min..max.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
build=${VADE_BENCH_BUILD:-build/release}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVADE_TESTS=ON -DVADE_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target zuriz-vade-lab-probe vade_release_signer >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" LOCALAPPDATA="$out/home/local" GDK_BACKEND=x11
unset WAYLAND_DISPLAY VADE_UPDATE_ROOT VADE_UPDATE_HEALTH VADE_UPDATE_NONCE VADE_UPDATE_VERSION
. scripts/lib/dev-data.sh
. scripts/lib/install.sh
probe="$PWD/$build/tests/gtk/zuriz-vade-lab-probe"
launcher="$(vade_install_launcher "$build" "$probe")"
export VADE_PROBE_TRUST_KEY="$("$build/vade_release_signer" key "@$(vade_dev_release_seed_file)")"
# Nothing listens there: the feed is unreachable.
export VADE_PROBE_UPDATE_ORIGIN="https://127.0.0.1:9/"

cat >"$out/measure.sh" <<'EOF'
# measure.sh <kind> <runs> <probe> <launcher> <out>: one line "<kind> <ms>" per run.
kind=$1 runs=$2 probe=$3 launcher=$4 out=$5
for i in $(seq "$runs"); do
  log="$out/$kind-$i.log"; rm -f "$log"
  case $kind in
    direct)
      mkdir -p "$out/root"
      start=$(date +%s%3N)
      VADE_PROBE_LOG="$log" VADE_UPDATE_ROOT="$out/root" VADE_UPDATE_HEALTH=127.0.0.1:1025 \
        VADE_UPDATE_NONCE=$(printf '%064d' 0) VADE_UPDATE_VERSION=0.1.0 "$probe" >/dev/null 2>&1 ;;
    fresh)
      rm -rf "$LOCALAPPDATA/VezivOvezi/VadeUpdates/installation"
      start=$(date +%s%3N)
      VADE_PROBE_LOG="$log" "$launcher" >/dev/null 2>&1 ;;
    lab)
      start=$(date +%s%3N)
      VADE_PROBE_LOG="$log" "$launcher" >/dev/null 2>&1 ;;
  esac
  at=$(sed -n 's/^ready-at //p' "$log" | head -n 1)
  echo "$kind ${at:+$((at - start))}"
done
EOF
# One warm-up of each (and the first installation's store for "lab").
mkdir -p "$out/warm"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  for kind in fresh direct lab; do bash "$0/measure.sh" $kind 1 "$1" "$2" "$0/warm" >/dev/null; done
  for i in $(seq "$3"); do
    # "fresh" leaves a store whose current release is the launcher again.
    for kind in direct lab fresh; do bash "$0/measure.sh" $kind 1 "$1" "$2" "$0"; done
  done' "$out" "$probe" "$launcher" "$runs" >"$out/all" 2>/dev/null || true
awk '{ v[$1] = v[$1] " " $2 } END { for (k in v) print k v[k] }' "$out/all" | while read -r kind values; do
  median=$(tr ' ' '\n' <<<"$values" | sed '/^$/d' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  echo "$kind: median $median ms of:$values"
  echo "$kind $median" >>"$out/medians"
done
# Each round ran direct, lab, fresh in that order: the ratios pair them.
awk '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $1 == "direct" { d = $2 }
  $1 == "lab" && d > 0 && $2 > 0 { nl++; l[nl] = $2 / d; if (nl == 1 || l[nl] < lmin) lmin = l[nl]; if (nl == 1 || l[nl] > lmax) lmax = l[nl] }
  $1 == "fresh" && d > 0 && $2 > 0 { nf++; f[nf] = $2 / d; if (nf == 1 || f[nf] < fmin) fmin = f[nf]; if (nf == 1 || f[nf] > fmax) fmax = f[nf] }
  END {
    if (nl) printf "ratio lab / direct: median %.2fx, min..max %.2f..%.2f over %d rounds\n", median(l, nl), lmin, lmax, nl
    if (nf) printf "ratio fresh / direct: median %.2fx, min..max %.2f..%.2f over %d rounds\n", median(f, nf), fmin, fmax, nf
  }' "$out/all"
