#!/usr/bin/env bash
# Start-up of the real window against a minimal WebKitGTK window, in one run:
# the time from the process's start to the page's first desktop_ready call
# (the minimal window: its page's first message), and the memory at that
# moment of the process and of the WebKit processes it started (peak resident
# size summed, and proportional size summed, which counts shared pages once).
# The two run in interleaved pairs, the order alternating; prints each median
# and the median of the pairs' ratios with their min..max.
#   bench/window_startup.sh [runs]   (default 7; needs xvfb-run)
# Uses the release build in $VADE_BENCH_BUILD (default build/release, the one bench/README.md configures),
# configuring it only when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
build=${VADE_BENCH_BUILD:-build/release}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVADE_TESTS=ON -DVADE_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target zuriz-vade-probe >/dev/null
mkdir -p "$build/bench"
minimal="$build/bench/minimal_window"
cc -O2 -o "$minimal" bench/minimal_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" LOCALAPPDATA="$out/home/local" GDK_BACKEND=x11
unset WAYLAND_DISPLAY

# One start of either kind: "<ms> <peak KiB> <proportional KiB>".
start() {
  local kind=$1 dir=$2
  mkdir -p "$dir"
  if [ "$kind" = workbench ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/gtk/zuriz-vade-probe" --scenario measure --out "$dir" >/dev/null 2>&1 || true
  else
    xvfb-run -a -s "-screen 0 1280x1024x24" "$minimal" "$dir/probe.log" >/dev/null 2>&1 || true
  fi
  local ms hwm pss
  ms=$(sed -n 's/^ready-ms //p' "$dir/probe.log" 2>/dev/null)
  read -r hwm pss < <(sed -n 's/^memory-kib //p' "$dir/probe.log" 2>/dev/null) || true
  echo "${ms:-0} ${hwm:-0} ${pss:-0}"
}

for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    w=$(start workbench "$out/w$i"); m=$(start minimal "$out/m$i")
  else
    m=$(start minimal "$out/m$i"); w=$(start workbench "$out/w$i")
  fi
  read -r wms whwm wpss <<<"$w"
  read -r mms mhwm mpss <<<"$m"
  echo "pair $i: workbench ${wms} ms, peak RSS sum $((whwm / 1024)) MiB, PSS sum $((wpss / 1024)) MiB;" \
       "minimal ${mms} ms, peak RSS sum $((mhwm / 1024)) MiB, PSS sum $((mpss / 1024)) MiB"
  echo "$wms $whwm $wpss $mms $mhwm $mpss" >>"$out/pairs"
done
awk '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $1 > 0 && $4 > 0 { n++; wms[n] = $1; mms[n] = $4; whwm[n] = $2; mhwm[n] = $5
    t[n] = $1 / $4; m[n] = $2 / $5
    if (n == 1 || t[n] < tmin) tmin = t[n]; if (n == 1 || t[n] > tmax) tmax = t[n]
    if (n == 1 || m[n] < mmin) mmin = m[n]; if (n == 1 || m[n] > mmax) mmax = m[n] }
  END {
    if (n == 0) { print "no complete pair"; exit 1 }
    printf "workbench: median %d ms, peak RSS sum %d MiB; minimal window: median %d ms, peak RSS sum %d MiB\n",
      median(wms, n), median(whwm, n) / 1024, median(mms, n), median(mhwm, n) / 1024
    printf "ratio time: median %.2fx, min..max %.2f..%.2f over %d pairs\n", median(t, n), tmin, tmax, n
    printf "ratio peak memory: median %.2fx, min..max %.2f..%.2f over %d pairs\n", median(m, n), mmin, mmax, n
  }' "$out/pairs"
