#!/usr/bin/env bash
# The launcher every CTest entry runs through: it ends as the test ended, and
# it fails a test that leaves a process running, however the process
# detached, and kills what was left.
#   launcher_test.sh <launcher>
set -uo pipefail
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }

# The test's own end, whatever it is, when it leaves nothing.
ends_as() { # ends_as <expected status> <description> <command...>
  local expected=$1 what=$2 got
  shift 2
  "$launcher" "$@" >"$work/out" 2>&1 </dev/null; got=$?
  [ "$got" = "$expected" ] && ok "$what" || bad "$what: ended with $got, not $expected: $(cat "$work/out")"
}
ends_as 0 "a pass" sh -c 'exit 0'
ends_as 3 "a failure's code" sh -c 'exit 3'
ends_as 77 "a skip" sh -c 'exit 77'
ends_as 139 "a crash, as its signal" sh -c 'kill -SEGV $$'
# A process that ends because the test ended (as a watchdog reads its
# workbench's end) was not left running.
ends_as 0 "a reader of the test's pipe, ended by its end" bash -c 'exec {w}> >(cat >/dev/null); exit 0'

got=$(printf 'piped in' | "$launcher" cat)
[ "$got" = "piped in" ] && ok "input and output pass through" || bad "input and output pass through: got '$got'"

# Left running: a child, a process in a session of its own, and a double
# fork's grandchild, their pids noted. None may be running afterwards; one
# that is (a launcher at fault) is ended here.
"$launcher" --settle=0 bash -c '
  sleep 600 & echo "child $!" >>"$1"
  setsid sleep 600 & echo "session $!" >>"$1"
  (sleep 600 & echo "grandchild $!" >>"$1")
  exit 0' _ "$work/left" >"$work/out" 2>&1
got=$?
[ "$got" = 1 ] && ok "a pass that leaves processes fails" || bad "a pass that leaves processes ended with $got"
while read -r kind pid; do
  grep -q "^  pid $pid: " "$work/out" && ok "the $kind is listed" || bad "the $kind ($pid) is not listed"
  kill -KILL "$pid" 2>/dev/null && bad "the $kind ($pid) still ran" || ok "the $kind is killed"
done <"$work/left"
[ "$(wc -l <"$work/left")" = 3 ] || bad "the test did not note its three processes"
[ "$fail" -eq 0 ] || cat "$work/out"

"$launcher" --settle=0 bash -c 'sleep 600 & echo $! >"$1"; exit 77' _ "$work/skipped" >"$work/out" 2>&1
got=$?
[ "$got" = 1 ] && ok "a skip that leaves a process fails" || bad "a skip that leaves a process ended with $got: $(cat "$work/out")"
kill -KILL "$(cat "$work/skipped")" 2>/dev/null && bad "the skip's process still ran"

# A stop sent to the launcher reaches the test, which ends as it chooses.
mkfifo "$work/ready"
"$launcher" bash -c 'trap "kill \$sleeper; exit 5" TERM; sleep 600 & sleeper=$!; echo up >"$1"; wait' _ "$work/ready" &
running=$!
read -r _ <"$work/ready"
kill -TERM "$running"
wait "$running"
got=$?
[ "$got" = 5 ] && ok "SIGTERM is passed on to the test" || bad "SIGTERM: the launcher ended with $got, not the test's 5"

[ "$fail" -eq 0 ] && echo "ok: the launcher ends as its test did and leaves nothing running"
exit "$fail"
