#!/usr/bin/env bash
# The product executable's mode choice and its silent ends, without a display:
# a mode that reaches for a window fails loudly here, so a silent 0 shows the
# start ended before any window.
#   modes_test.sh <zuriz-vade> <output folder>
set -uo pipefail
exe=$1 out=$2
rm -rf "$out" && mkdir -p "$out/home" "$out/local" "$out/root"
fail=0
# run <name> [VAR=value ...] -- [arguments]: the executable in a bare environment.
run() {
  local name=$1; shift
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  # From the output folder: an empty VADE_UPDATE_ROOT names running.lock in the working folder.
  (cd "$out" && env -i HOME="$out/home" LOCALAPPDATA="$out/local" PATH=/usr/bin:/bin \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${vars[@]}" \
    timeout 180 "$exe" "$@" >"$out/$name.out" 2>"$out/$name.err")
  echo $? >"$out/$name.code"
}
silent() {  # silent <name> <description>: ended with 0, writing nothing
  if [ "$(cat "$out/$1.code")" = 0 ] && [ ! -s "$out/$1.out" ] && [ ! -s "$out/$1.err" ]; then echo "ok: $2"
  else echo "FAILED: $2 (code $(cat "$out/$1.code"))"; cat "$out/$1.err"; fail=1; fi
}

nonce=$(printf '%064d' 0)
handshake=(VADE_UPDATE_ROOT="$out/root" VADE_UPDATE_HEALTH=127.0.0.1:1025 VADE_UPDATE_NONCE=$nonce VADE_UPDATE_VERSION=0.1.0)

run refresh -- --refresh-launcher
if [ "$(cat "$out/refresh.code")" = 0 ] && ! grep -q "window" "$out/refresh.err"; then
  echo "ok: --refresh-launcher ends with 0 and opens no window"
else echo "FAILED: --refresh-launcher (code $(cat "$out/refresh.code"))"; cat "$out/refresh.err"; fail=1; fi

run empty-root VADE_UPDATE_ROOT= --
silent empty-root "an empty VADE_UPDATE_ROOT is a supervised start whose handshake is refused"

run bad-version "${handshake[@]:0:3}" VADE_UPDATE_VERSION="0.1.0 " --
silent bad-version "a handshake naming another version is refused"

# Another application holds the store's running.lock for as long as this start runs.
exec 9>"$out/root/running.lock"
flock -n 9 || { echo "FAILED: could not take running.lock"; exit 1; }
run second "${handshake[@]}" --
exec 9>&-
silent second "a second application on the same store ends silently"

run lab -- second-argument --refresh-launcher 2>/dev/null   # it aborts: no display
if grep -q "^failed to start dev update window" "$out/lab.err"; then
  echo "ok: without VADE_UPDATE_ROOT the update lab starts (and needs a display)"
else echo "FAILED: the update lab did not start (code $(cat "$out/lab.code"))"; cat "$out/lab.err"; fail=1; fi
exit "$fail"
