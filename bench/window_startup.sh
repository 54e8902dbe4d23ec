#!/usr/bin/env bash
# Start-up of the real window, measured: the time from the process's start to
# the page's first desktop_ready call, and the memory at that moment of the
# process and of the WebKit processes it started (peak resident size summed,
# and proportional size summed, which counts shared pages once).
#   bench/window_startup.sh [runs]   (default 7; needs xvfb-run)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
build=build/bench-window
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVADE_TESTS=ON -DVADE_BENCH=OFF >/dev/null
cmake --build "$build" --target zuriz-vade-probe >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" LOCALAPPDATA="$out/home/local" GDK_BACKEND=x11
unset WAYLAND_DISPLAY
for i in $(seq "$runs"); do
  mkdir -p "$out/$i"
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/gtk/zuriz-vade-probe" --scenario measure --out "$out/$i" >/dev/null 2>&1 || true
  ms=$(sed -n 's/^ready-ms //p' "$out/$i/probe.log")
  sed -n 's/^memory-parts /  processes (name:peak KiB\/proportional KiB): /p; s/^\(window\|loaded\)-ms /  \1 at ms: /p' "$out/$i/probe.log"
  read -r hwm pss < <(sed -n 's/^memory-kib //p' "$out/$i/probe.log")
  echo "run $i: ${ms:-?} ms to desktop_ready, peak RSS sum $((${hwm:-0} / 1024)) MiB, PSS sum $((${pss:-0} / 1024)) MiB"
  echo "$ms $hwm $pss" >>"$out/all"
done
sort -n "$out/all" | awk '{ ms[NR] = $1; hwm[NR] = $2; pss[NR] = $3 }
  END { m = int((NR + 1) / 2); printf "median of %d: %d ms, peak RSS sum %d MiB, PSS sum %d MiB\n", NR, ms[m], hwm[m] / 1024, pss[m] / 1024 }'
