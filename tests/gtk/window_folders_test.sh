#!/usr/bin/env bash
# The window as a stored release starts it (its executable called "app"),
# with the user's folders where they are by default and the environment the
# update lab hands down: once its page is ready and it has ended, its
# engine's website data and cache, Mesa's shader cache among them, are in
# the application's folders of the data root, every entry of this user
# alone as it was written, and nothing is under the user's data, cache or
# configuration folders outside the data root.
#   window_folders_test.sh <zuriz-vade> <application identifier> <output folder>
set -uo pipefail
exe=$1 identifier=$2 out=$3
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/root" "$out/run" "$out/release"
out=$(cd "$out" && pwd)
chmod 700 "$out/run"
# The name is what WebKit would have named its folders after.
ln -s "$(realpath "$exe")" "$out/release/app"
export HOME="$out/home" XDG_RUNTIME_DIR="$out/run"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME LOCALAPPDATA WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
root="$HOME/.local/share/$identifier"

# The supervisor's side of the start: the ready line, sent once the page
# asked for it, carries the window's process id. A page that never gets
# ready is a hang: 5 minutes.
mkfifo "$out/port"
python3 "$(dirname "$0")/ready_listener.py" "$out/port" >"$out/ready" &
listener=$!
read -r port <"$out/port"
export VADE_UPDATE_ROOT="$out/root" VADE_UPDATE_HEALTH="127.0.0.1:$port" VADE_UPDATE_NONCE="$(printf '%064d' 0)"
export VADE_UPDATE_VERSION=0.1.0 VADE_DEFER_LAUNCHER_REFRESH=1
# The update lab points Mesa at its own engine's cache, which it has made;
# the release it starts inherits the variable.
(umask 077 && mkdir -p "$root/webview-updater/cache")
export MESA_SHADER_CACHE_DIR="$root/webview-updater/cache"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$out/release/app" >"$out/stdout" 2>"$out/stderr" &
runner=$!
wait "$listener"
pid=$(awk '{ print $2 }' "$out/ready")
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }   # check <description> <test>
check "the page got ready" '[[ "$pid" =~ ^[0-9]+$ ]]'
[ "$fail" -eq 0 ] && kill -TERM "$pid"
wait "$runner"
check "the window ended with 0" '[ $? -eq 0 ]'

# The sign-in lease's lock file lives in the maker's folder beside the data
# root: it is one lock per credential, so that two workbenches never hold the
# same sign-in at once whatever data root each was started with.
lease="$HOME/.local/share/VezivOvezi"
outside=$(find "$HOME/.local" "$HOME/.cache" "$HOME/.config" \
  \( -path "$root" -o -path "$lease" \) -prune -o -print 2>/dev/null |
  grep -vxF -e "$HOME/.local" -e "$HOME/.local/share")
check "nothing under the user's data, cache or configuration folders outside the data root" '[ -z "$outside" ]'
[ -z "$outside" ] || echo "$outside"
check "the engine kept its website data in the data root" '[ -n "$(ls -A "$root/webview/data" 2>/dev/null)" ]'
check "the engine kept its cache in the data root" '[ -n "$(ls -A "$root/webview/cache" 2>/dev/null)" ]'
modes=$(stat -c %a "$root" "$root/webview" "$root/webview/data" "$root/webview/cache" 2>/dev/null | sort -u)
check "the engine's folders are this user's alone" '[ "$modes" = 700 ]'
# This start made them: nothing was tightened after the engine wrote.
loose=$(find "$root/webview" -perm /077)
check "all $(find "$root/webview" | wc -l) entries beneath them are this user's alone as written" '[ -z "$loose" ]'
[ -z "$loose" ] || echo "$loose"
check "Mesa's shader cache is the application's engine's" '[ -n "$(ls -A "$root/webview/cache/mesa_shader_cache" 2>/dev/null)" ]'
check "nothing in the update lab's engine cache" '[ -z "$(ls -A "$root/webview-updater/cache")" ]'
if grep -qE "runtime error|ERROR: AddressSanitizer" "$out/stderr"; then echo "FAILED: a sanitizer report"; fail=1; fi
[ "$fail" -eq 0 ] || { echo "--- stderr"; tail -n 40 "$out/stderr"; }
exit "$fail"
