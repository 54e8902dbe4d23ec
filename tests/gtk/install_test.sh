#!/usr/bin/env bash
# Installs a launcher with the run script's install step into a fresh data
# folder, checks what it laid out, then starts it under Xvfb: it must store
# itself as the first release, start that under supervision and show the
# application's window.
#   install_test.sh <source dir> <build dir> <lab probe> <output folder>
set -uo pipefail
src=$1 build=$2 probe=$3 out=$4
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home"
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config"
export LOCALAPPDATA="$out/home/local"
. "$(dirname "$0")/private_runtime.sh" "$out"
unset WAYLAND_DISPLAY VADE_UPDATE_ROOT VADE_UPDATE_HEALTH VADE_UPDATE_NONCE VADE_UPDATE_VERSION
export GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
. "$src/scripts/lib/dev-data.sh"
. "$src/scripts/lib/install.sh"

fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }
expect() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }   # expect <description> <test>

launcher="$(vade_install_launcher "$build" "$probe")" || { echo "the install step failed"; exit 1; }
install="$LOCALAPPDATA/VezivOvezi/ZurizVade" updates="$LOCALAPPDATA/VezivOvezi/VadeUpdates"
expect "the launcher is installed under its name" '[ "$launcher" = "$install/zuriz-vade-desktop" ] && [ -x "$launcher" ]'
expect "the launcher is the built program" 'cmp -s "$launcher" "$probe"'
expect "an uninstaller beside it" '[ -x "$install/uninstall" ]'
expect "no temporary file left" '[ -z "$(find "$install" "$updates" -name ".*tmp")" ]'
expect "the install location names the folder, then one NUL" \
  'cmp -s "$updates/install-location" <(printf "%s\0" "$install")'
seed="$(vade_dev_release_seed_file)"
expect "the development key is private to the user" '[ "$(stat -c %a "$seed")" = 600 ]'
payload="$(sed -n 's/.*"payload" *: *"\([^"]*\)".*/\1/p' "$install/vade-bootstrap.json" | base64 -d)"
expect "the receipt names the launcher's digest" \
  'grep -q "\"sha256\":\"$(sha256sum "$launcher" | cut -d" " -f1)\"" <<<"$payload"'
expect "the receipt names the launcher's length" 'grep -q "\"length\":$(stat -c %s "$launcher")[,}]" <<<"$payload"'
expect "the receipt names the build's version" \
  'grep -q "\"version\":\"$(vade_build_setting "$build" VADE_VERSION)\"" <<<"$payload"'

# The launcher trusts the development key as a build made by the run script does.
key="$("$build/vade_release_signer" key "@$seed")"
log="$out/probe.log"
# Nothing listens on the update port: the feed is unreachable, as for a
# development build whose update origin is a placeholder.
VADE_PROBE_TRUST_KEY="$key" VADE_PROBE_UPDATE_ORIGIN="https://127.0.0.1:9/" VADE_PROBE_LOG="$log" VADE_PROBE_SCREENSHOT="$out/application.png" \
  timeout 540 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$launcher" >"$out/stdout" 2>"$out/stderr"
code=$?
[ -f "$log" ] || { echo "no log"; tail -n 30 "$out/stderr"; exit 1; }
lab_pid="$(sed -n 's/^mode lab //p' "$log")"
app_pid="$(sed -n 's/^mode application //p' "$log")"
expect "the installed launcher started as the update lab" '[ -n "$lab_pid" ]'
expect "it started a supervised application" '[ -n "$app_pid" ] && [ "$app_pid" != "$lab_pid" ]'
expect "the application's page became ready" 'grep -qx "ready $app_pid" "$log"'
expect "the application's window was captured" 'grep -q "^screenshot " "$log" && [ -s "$out/application.png" ]'
expect "the application ended with 0" 'grep -qx "exit 0 $app_pid" "$log"'
expect "then the lab ended with 0" 'grep -qx "exit 0 $lab_pid" "$log" && [ "$code" -eq 0 ]'
store="$updates/installation"
expect "the launcher's bytes were stored as a release" \
  '[ -n "$(find "$store" -type f -name app -exec cmp -s {} "$launcher" \; -print)" ]'
expect "the journal committed it, which it does only after the ready line" \
  'tail -n 1 "$store/journal.jsonl" | grep -q "\"current\":{[^}]*\"sha256\":\"$(sha256sum "$launcher" | cut -d" " -f1)\""'
# The lab's window and the application it started keep their engines'
# data apart, Mesa's shader caches too, every entry this user's alone.
root=$(dirname "$(ls -d "$LOCALAPPDATA"/*/webview 2>/dev/null | head -n 1)")
expect "the application's engine kept Mesa's shader cache in its own folder" \
  '[ -n "$(ls -A "$root/webview/cache/mesa_shader_cache" 2>/dev/null)" ]'
expect "the lab's engine kept its own in the lab's folder" \
  '[ -n "$(ls -A "$root/webview-updater/cache/mesa_shader_cache" 2>/dev/null)" ]'
loose=$(find "$root/webview" "$root/webview-updater" -perm /077 2>/dev/null)
expect "every entry of both engines' folders is this user's alone" '[ -z "$loose" ]'
[ -z "$loose" ] || echo "$loose"
[ -s "$out/application.png" ] && echo "screenshot: $out/application.png"

"$install/uninstall"
expect "the uninstaller removed the installation" '[ ! -e "$install" ] && [ ! -e "$updates/install-location" ]'
vade_caller_runtime_kept || fail=1
if [ "$fail" -ne 0 ]; then echo "--- log"; cat "$log"; echo "--- stderr"; tail -n 30 "$out/stderr"; fi
exit "$fail"
