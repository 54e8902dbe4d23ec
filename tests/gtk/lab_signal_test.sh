#!/usr/bin/env bash
# The update lab stopped by SIGTERM, SIGINT or SIGHUP at random moments while
# it starts, checks, launches and supervises the real application: each time
# it must end with 0, and nothing it started (the application, the watchdogs,
# the web engine's processes) may outlive it. Half the moments fall in the
# lab's own start, half after the application has started.
#   lab_signal_test.sh <source dir> <build dir> <lab probe> <output folder> [runs]
set -uo pipefail
src=$1 build=$2 probe=$3 out=$4 runs=${5:-20}
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home"
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config"
export LOCALAPPDATA="$out/home/local"
. "$(dirname "$0")/private_runtime.sh" "$out"
unset WAYLAND_DISPLAY VADE_UPDATE_ROOT VADE_UPDATE_HEALTH VADE_UPDATE_NONCE VADE_UPDATE_VERSION DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11
# Xvfb has no GPU: in accelerated compositing mode the web engine draws
# through a software GL, and its threads were a third of this test's CPU.
# What is tested here is how the lab ends, not how its pages are drawn.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
. "$src/scripts/lib/dev-data.sh"
. "$src/scripts/lib/install.sh"

# One display for every run, reached only through its abstract socket, which
# is this network namespace's alone. The number -displayfd picks is free only
# here: a server in another namespace may take it too, and its socket file
# replaces ours and goes when it ends. A server that resets (as it did once a
# run's last client left) then makes its socket file anew, and this Xvfb
# forgets to watch the next client that gets the old file's descriptor: that
# start hung until a later one dropped it, in a reset that also dropped the
# starts after it ("cannot open the display"). So no socket file, and no
# reset.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -noreset 3>"$out/display" 2>"$out/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT
for _ in $(seq 1 1200); do [ -s "$out/display" ] || ! kill -0 $xvfb 2>/dev/null && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$out/display")"

launcher="$(vade_install_launcher "$build" "$probe")" || { echo "the install step failed"; exit 1; }
store="$LOCALAPPDATA/VezivOvezi/VadeUpdates/installation"
# The launcher trusts the development key; nothing listens on the update port.
export VADE_PROBE_TRUST_KEY="$("$build/vade_release_signer" key "@$(vade_dev_release_seed_file)")"
export VADE_PROBE_UPDATE_ORIGIN="https://127.0.0.1:9/" VADE_PROBE_KEEP_OPEN=1

# The session of a process started by `setsid` has the process's id; every
# process it starts stays in it (the application and the watchdogs take
# groups of their own, not sessions of their own).
left_in_session() { ps -e -o sid=,pid=,args= | awk -v s="$1" '$1 == s'; }

# start <name> <executable>: the lab in a session of its own; sets $lab.
start() {
  VADE_PROBE_LOG="$out/$1.log" setsid "$2" >"$out/$1.out" 2>"$out/$1.err" &
  lab=$!
}

# Running, and not a zombie waiting to be reaped.
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# await <pattern> <what the line tells>: waits until the log of run $i has a
# line that matches. A lab that ended first, or a bound, ten minutes for a
# hang, that ran out first, fails the run, with its own message, and answers
# 1. The log is read once more after the lab is seen gone: it may have
# written the line and ended between the two looks.
await() {
  local bound=$((SECONDS + 600))
  until grep -q "$1" "$out/run-$i.log" 2>/dev/null; do
    if ! alive "$lab"; then
      grep -q "$1" "$out/run-$i.log" 2>/dev/null && return 0
      echo "FAILED: run $i: the lab ended before its log told $2"; fail=1; return 1
    fi
    [ "$SECONDS" -lt "$bound" ] ||
      { echo "FAILED: run $i: its log did not tell $2 in ten minutes"; fail=1; return 1; }
    sleep 0.1
  done
}

# catch_before_window: whether the log of run $i tells that its lab caught the
# stop signals before it made its window ("mode lab", written once the
# display is open). The moments of the lab's own start are counted from the
# catch, so a catch that came later would leave the window's creation to
# the signals' default actions, and no moment would fall there to show it.
# A lab stopped before its window tells nothing of the order.
catch_before_window() {
  local first
  first=$(awk -v p="$lab" '($1 == "catching" && $2 == p) || ($1 == "mode" && $2 == "lab" && $3 == p) { print $1; exit }' \
    "$out/run-$i.log" 2>/dev/null)
  [ "$first" != mode ]
}

# ends <bound in s>: waits for $lab; sets $code, its exit status ("none"
# when it had to be killed at the bound, which only a hang meets), and $how,
# the same in words. A lab that ended before the wait is told the same way:
# the shell drops the job of a process a signal ended once it has told of
# it, but keeps its status for `wait <pid>`. The bound is a read that times
# out in a subshell of one process, which then kills the lab; it is ended as
# the lab ends, and nothing of the wait outlives it. It is ended by SIGKILL:
# a subshell keeps this script's EXIT trap for a moment after its fork, and
# one that SIGTERM reached then (a lab that had already ended) ran it and
# ended the display of every run after.
ends() {
  (read -t "$1" -u 9; kill -KILL "$lab" 2>/dev/null; exit 3) 9<>"$never" &
  local timer=$! fired
  wait "$lab"; code=$?
  kill -KILL "$timer" 2>/dev/null; wait "$timer" 2>/dev/null; fired=$?
  if [ "$fired" = 3 ] && [ "$code" = $((128 + $(kill -l KILL))) ]; then
    code=none how="did not end"
  elif [ "$code" -gt 128 ]; then
    how="killed by SIG$(kill -l "$code")"
  else
    how="exited $code"
  fi
}
# Never written: the bound's read waits on it.
never="$out/never"
mkfifo "$never"

# First start: the launcher stores itself as the first release and starts
# it; once the journal names it current, the lab is stopped. The bound is
# for a hang, ten minutes by the clock: a loaded machine's first start
# outlasted a count of tries.
start first "$launcher"
digest="$(sha256sum "$launcher" | cut -d" " -f1)"
first_bound=$((SECONDS + 600))
while [ "$SECONDS" -lt "$first_bound" ]; do
  tail -n 1 "$store/journal.jsonl" 2>/dev/null | grep -q "\"current\":{[^}]*\"sha256\":\"$digest\"" && break
  alive "$lab" || break
  sleep 0.1
done
kill -TERM "$lab" 2>/dev/null
ends 180
[ "$code" = 0 ] || { echo "FAILED: the first start: $how"; tail -n 30 "$out/first.err"; exit 1; }
if ! tail -n 1 "$store/journal.jsonl" | grep -q "\"current\":{[^}]*\"sha256\":\"$digest\""; then
  # Seen once on a loaded machine, with nothing kept to tell why.
  echo "FAILED: the first start stored no current release (launcher $digest)"
  echo "-- the lab's log:"; tail -n 20 "$out/first.log"
  echo "-- the journal's last lines:"; tail -n 3 "$store/journal.jsonl"
  echo "-- the lab's standard error:"; tail -n 30 "$out/first.err"
  exit 1
fi

# A launcher that differs from the stored release by one byte: it starts
# the stored release as its child and supervises it.
copy="$out/zuriz-vade-desktop"
cp "$launcher" "$copy" && printf 'x' >>"$copy" && chmod 755 "$copy"

fail=0
signals=(TERM INT HUP)
# A seeded draw, so a failing run can be told again.
seed=${VADE_SIGNAL_SEED:-$RANDOM}
echo "moments drawn with seed $seed"
RANDOM=$seed
for i in $(seq 1 "$runs"); do
  signal=${signals[$((i % 3))]}
  start "run-$i" "$copy"
  if [ $((i % 2)) -eq 1 ]; then
    # Within the lab's own start: its window, the page, the feed, the launch.
    # Counted from the moment it catches the stop signals, whatever the
    # machine's speed: before that a signal meets what the lab was started
    # with, SIGINT ignored (as this shell starts a job in the background) and
    # the others' default end. A loaded machine took over a second to get
    # there. That the catch comes before the window is checked once the lab
    # has ended.
    ms=$((RANDOM % 9000))
    when="$ms ms after the lab caught the stop signals"
    await "^catching $lab\$" "that it catches the stop signals" || { ms=0 when="at once"; }
  else
    # While the application starts under supervision, or once it runs: a
    # moment after it has said it started, whatever the machine's speed.
    ms=$((RANDOM % 8000))
    when="$ms ms after the application started"
    await '^mode application ' "that the application started" || { ms=0 when="at once"; }
  fi
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  alive "$lab" || when="$when, the lab having ended before it"
  kill "-$signal" "$lab" 2>/dev/null
  ends 180
  if [ "$code" = none ]; then
    echo "FAILED: run $i (SIG$signal $when) did not end"; fail=1
  elif [ "$code" -ne 0 ]; then
    echo "FAILED: run $i (SIG$signal $when): $how"; tail -n 20 "$out/run-$i.err"; fail=1
  fi
  # What is left ends by itself once the lab has gone; only a process that
  # never ends meets the bound.
  left=""
  for _ in $(seq 1 1200); do
    left="$(left_in_session "$lab")"
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAILED: run $i (SIG$signal $when) left processes behind:"; echo "$left"; fail=1
    left_in_session "$lab" | awk '{print $2}' | xargs -r kill -KILL
  fi
  if ! catch_before_window; then
    echo "FAILED: run $i (SIG$signal $when): the lab made its window before it caught the stop signals"
    grep -E " $lab\$" "$out/run-$i.log"; fail=1
  fi
  if grep -qE "runtime error|ERROR: AddressSanitizer" "$out/run-$i.err"; then
    echo "FAILED: run $i (SIG$signal $when): a sanitizer report"; fail=1
  fi
  supervised=$(grep -c '^mode application ' "$out/run-$i.log" 2>/dev/null)
  echo "run $i: SIG$signal $when, $how, application started: ${supervised:-0}"
done
[ "$fail" -eq 0 ] && echo "ok: $runs stopped labs ended with 0 and left nothing running"
vade_caller_runtime_kept || fail=1
exit "$fail"
