#!/usr/bin/env bash
# scripts/debian12-root's stop. SIGTERM to the script alone, as a time-out
# or a service manager sends it, reaches the command in the root, which ends
# as its own stop allows, with the mounts still there; what the command left
# running in the root ends too, and then no mount is left. The command also
# runs as it would in the foreground: with the script's input and outputs,
# and with SIGINT and SIGQUIT as the script was given them (a login shell
# hands them on to what is typed at it: Ctrl+C), not as bash gives them to
# a program it starts in the background. A second run on the root while the
# first's command runs refuses at once, and the first's command goes on with
# its /src; so does a second run while the first makes a root (mmdebstrap
# played by a script, which must be given no mirror: its own default is
# Debian's, with the updates and security suites). Neither the command nor
# any process of the script's own (the timer of its stop, played by a
# `sleep` that says what it holds) is given the lock on the root. The
# root is a small one made here (the host's /usr, read-only, beside an
# /etc), which the script takes as made: nothing is fetched.
#   debian12_root_test.sh <source dir>
set -uo pipefail
src=$1
[ "$(id -u)" = 0 ] || { echo "not root: the script mounts and chroots"; exit 77; }
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }
tmp=$(mktemp -d)
root=$tmp/root
script="" maker=""

# The processes whose root is the root or a folder in it.
in_root() {
  find /proc/[0-9]*/root -maxdepth 0 -printf '%l %p\n' 2>/dev/null |
    awk -v root="$root" '$1 == root || index($1, root "/") == 1 { split($2, p, "/"); print p[3] }'
}
# The mounts in the test's folder, newest last.
mounts() { awk -v top="$tmp/" 'index($5, top) == 1 { print $5 }' /proc/self/mountinfo; }
cleanup() {
  local m p
  [ -z "$script" ] || kill -KILL "$script" 2>/dev/null
  [ -z "$maker" ] || kill -KILL "$maker" 2>/dev/null
  for p in $(in_root); do kill -KILL "$p" 2>/dev/null; done
  while m=$(mounts | tail -n 1) && [ -n "$m" ]; do umount -l "$m" || break; done
  # A folder with the host's /dev or /usr still under it is not removed.
  if [ -z "$(mounts)" ]; then rm -rf --one-file-system "$tmp"; else echo "mounts left, $tmp kept: $(mounts)"; fi
}
trap cleanup EXIT

mkdir -p "$root"/{usr,etc,root}
for d in bin sbin lib lib64; do [ ! -e "/$d" ] || ln -s "usr/$d" "$root/$d"; done
mount --bind /usr "$root/usr" 2>/dev/null && mount -o remount,bind,ro "$root/usr" 2>/dev/null ||
  { echo "mount is not allowed here"; exit 77; }
chroot "$root" /usr/bin/true 2>/dev/null || { echo "chroot is not allowed here"; exit 77; }

# The command tells each step on its output. It starts a child and one that
# it leaves (whose parent is gone, as a daemon's), and its stop takes a
# moment, after which it looks whether /src is still mounted. Once ready, it
# answers a line on /root/ask with whether /src is there.
command='
echo "ignored $(sed -n "s/^SigIgn:\t*//p" /proc/self/status)"
read -r typed; echo "input $typed"; echo "error output" >&2
held=""; for fd in /proc/$$/fd/*; do [ "$(readlink "$fd")" != / ] || held="$held ${fd##*/}"; done
echo "open on the root:$held"
(sleep 600 &)
sleep 600 &
trap "echo stopping; sleep 1; kill \$!; wait; [ -d /src/scripts ] && echo stopped with /src; exit 0" TERM
echo ready
read -r asked </root/ask; [ -d /src/scripts ] && echo "$asked with /src"
wait'
mkfifo "$tmp/out" "$root/root/ask"
exec {ask}<>"$root/root/ask"
# Every sleep that the script starts (its stop's timer among them) notes
# the descriptors it holds on the root, then sleeps.
mkdir "$tmp/bin"
cat >"$tmp/bin/sleep" <<EOF
#!/bin/sh
held=""
for fd in /proc/\$\$/fd/*; do [ "\$(readlink "\$fd")" != "$root" ] || held="\$held \${fd##*/}"; done
echo "sleep \$*:\$held" >>"$tmp/sleeps"
exec $(command -v sleep) "\$@"
EOF
chmod +x "$tmp/bin/sleep"
# The script is given SIGINT ignored and SIGQUIT not, so that a command given
# either otherwise shows.
echo typed >"$tmp/in"
HOME=/root PATH=$tmp/bin:$PATH env --ignore-signal=INT --default-signal=QUIT "$src/scripts/debian12-root" "$root" bash -c "$command" <"$tmp/in" >"$tmp/out" 2>"$tmp/err" {ask}>&- &
script=$!
exec {out}<"$tmp/out"

# second <root> <what>: another run on a root in use, with a command that
# says it ran. It must refuse at once, with 75 and the root's name, and run
# nothing; were it to wait, the bound ends it.
second() {
  local status=0
  timeout -k 60 180 "$src/scripts/debian12-root" "$1" bash -c 'echo ran' </dev/null >"$tmp/second.out" 2>"$tmp/second.err" || status=$?
  if [ "$status" = 75 ] && grep -qF "$1 is in use" "$tmp/second.err" && [ ! -s "$tmp/second.out" ]; then
    ok "$2 refuses at once, naming the root"
  else
    bad "$2 ended with $status, wrote '$(cat "$tmp/second.out")' and told '$(cat "$tmp/second.err")'"
  fi
}

# Each step is a line the command writes; a step that never comes fails,
# and the steps after it are not waited for.
events=1 line=""
expect() { # expect <what> <pattern of the line>
  [ "$events" -eq 1 ] || return 1
  local got
  read -r -t 180 -u "$out" line
  got=$?
  if [ "$got" -ne 0 ]; then
    [ "$got" -eq 1 ] && bad "$1: the output ended ($(tr '\n' ' ' <"$tmp/err"))" ||
      bad "$1: no line within 3 minutes ($(tr '\n' ' ' <"$tmp/err"))"
    events=0
    return 1
  fi
  [[ $line == $2 ]] && return 0
  bad "$1: the command wrote '$line'"
  events=0
  return 1
}
# The signals that what the command starts ignores (bash itself ignores
# SIGQUIT, yet not for what it starts). SIGINT is 2, SIGQUIT 3: bits 1 and 2
# of the mask.
if expect "the command's ignored signals" "ignored *"; then
  mask=${line#ignored }
  (( (0x$mask & 6) == 2 )) && ok "the command ignores SIGINT and takes SIGQUIT, as the script was given them" ||
    bad "the command has SIGINT and SIGQUIT otherwise than the script was given them (ignored: $mask)"
fi
expect "the command reads the script's input" "input typed" && ok "the command reads the script's input"
if expect "the command's open folders" "open on the root:*"; then
  [ "$line" = "open on the root:" ] && ok "the command is not given the lock on the root" ||
    bad "the command holds the root open: descriptors${line#open on the root:}"
fi
if expect "the command starts" ready; then
  before=$(mounts)
  second "$root" "a second run while the first's command runs"
  [ "$(mounts)" = "$before" ] && ok "the second run leaves the mounts as the first made them" ||
    bad "the mounts were ${before//$'\n'/ }, and after the second run are $(mounts | tr '\n' ' ')"
  echo still >&"$ask"
  expect "the first command outlives the second run" "still with /src" &&
    ok "the first command still runs with its /src after the second run"
  kill -TERM "$script"
  expect "SIGTERM to the script reaches the command" stopping && ok "SIGTERM to the script reaches the command"
  expect "the command's stop ends with /src still mounted" "stopped with /src" &&
    ok "the command's stop ends with /src still mounted"
  # The end of the output: the script and all that it started are gone.
  if [ "$events" -eq 1 ]; then
    read -r -t 180 -u "$out" line
    status=$?
    if [ "$status" -gt 128 ]; then
      bad "the script or what the command left still runs 3 minutes on"
    elif [ "$status" -eq 0 ]; then
      bad "the command wrote '$line' after its stop"
    else
      wait "$script"
      status=$?
      script=""
      [ "$status" = 143 ] && ok "the script ends as SIGTERM asks" || bad "the script ended with $status, not 143"
    fi
  fi
fi
# The stop's timer is the script's one process that outlives a moment: a
# script killed while it runs must not leave it holding the lock.
if ! grep -q '^sleep 90:' "$tmp/sleeps" 2>/dev/null; then
  bad "the script's stop started no timer of 90 s: $(tr '\n' ' ' <"$tmp/sleeps" 2>/dev/null)"
elif grep -q ':.' "$tmp/sleeps"; then
  bad "the script's own processes hold the root open: $(grep ':.' "$tmp/sleeps" | sort -u | tr '\n' ' ')"
else
  ok "no process of the script's own, its stop's timer included, holds the lock on the root"
fi
grep -qx "error output" "$tmp/err" && ok "the command writes to the script's error output" ||
  bad "the command's error output is not the script's: $(tr '\n' ' ' <"$tmp/err")"
left=$(in_root | tr '\n' ' ')
[ -z "$left" ] && ok "nothing runs in the root" || bad "still running in the root: $left"
left=$(mounts | grep -vx "$root/usr" | tr '\n' ' ')
[ -z "$left" ] && ok "no mount is left in the root" || bad "mounts left in the root: $left"

# Two first runs: mmdebstrap's stand-in says how it is asked to make the
# root, then waits for a line on its input, and fails, which ends its run
# there.
printf '#!/bin/sh\necho "making $*"\nread -r go\nexit 1\n' >"$tmp/bin/mmdebstrap"
chmod +x "$tmp/bin/mmdebstrap"
mkfifo "$tmp/go" "$tmp/made"
exec {go}<>"$tmp/go"
PATH=$tmp/bin:$PATH "$src/scripts/debian12-root" "$tmp/new" true <"$tmp/go" >"$tmp/made" 2>&1 {go}>&- {ask}>&- &
maker=$!
exec {made}<"$tmp/made"
if read -r -t 180 -u "$made" line && [[ $line == "making "*" $tmp/new"* ]]; then
  [ "$line" = "making --variant=minbase --include=git,ca-certificates bookworm $tmp/new" ] &&
    ok "the root is made from mmdebstrap's own mirror" || bad "mmdebstrap is asked for '${line#making }'"
  PATH=$tmp/bin:$PATH second "$tmp/new" "a second run while the first makes the root"
else
  bad "the first run did not make the root: '$line'"
fi
echo go >&"$go"
wait "$maker"
maker=""
exit "$fail"
