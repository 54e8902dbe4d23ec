#!/usr/bin/env bash
# Runs the window watcher under Xvfb and checks its log.
#   probe_test.sh <probe program> <output folder> <restore|plain|window|service>
set -uo pipefail
probe=$1 out=$2 scenario=$3
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home"
# WebKit and the sign-in lease keep files under the user's folders: keep them inside the test's output.
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config"
export LOCALAPPDATA="$out/home/local"
. "$(dirname "$0")/private_runtime.sh" "$out"
unset WAYLAND_DISPLAY
# The service page comes from the watcher on 127.0.0.1: never through a proxy.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
export GDK_BACKEND=x11
# The sanitizers' leak report would cover GTK's and WebKit's own allocations.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
launch=("$probe" --scenario "$scenario" --out "$out")
if [ "$scenario" = service ]; then
  # The window's picture is checked for the service page's own pixels. Xvfb
  # has no GPU, and there a child webview in accelerated compositing mode most
  # often never hands the window its first frame; the software path draws it.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
fi
if [ "$scenario" = window ]; then
  # Maximize, fullscreen and minimize are requests to a window manager; Xvfb has none of its own.
  command -v openbox >/dev/null || { echo "openbox is not installed: nothing would carry out the window commands"; exit 77; }
  # The window starts once openbox says it runs (its start-up command), not
  # after a guess at how long that takes; only a hang meets the bound.
  # The window manager is the test's, not the workbench's: its log goes to a
  # folder of its own, outside the folders checked at the end.
  launch=(bash -c 'rm -f "$0/wm.ready"; XDG_CACHE_HOME="$0/wm-cache" openbox --sm-disable --startup "touch $0/wm.ready" >"$0/wm.log" 2>&1 & wm=$!
                   for _ in $(seq 1200); do [ -e "$0/wm.ready" ] || ! kill -0 $wm 2>/dev/null && break; sleep 0.1; done
                   "$@"; code=$?; kill $wm; wait $wm; exit $code'
          "$out" "${launch[@]}")
fi
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${launch[@]}" >"$out/stdout" 2>"$out/stderr"
code=$?
log="$out/probe.log"
fail=0
check() {   # check <description> <grep -E pattern>
  if grep -qE "$2" "$log"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
line() {    # line <description> <the exact log line>
  if grep -qxF -- "$2" "$log"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
refuse() {  # refuse <description> <grep -E pattern>
  if grep -qE "$2" "$log"; then echo "FAILED: $1"; grep -E "$2" "$log"; fail=1; else echo "ok: $1"; fi
}
[ -f "$log" ] || { echo "no log"; cat "$out/stderr"; exit 1; }
check "the page rendered inside the shell with the bridge" '^page .*"kind":"rendered","detail":"true main"'
check "desktop_bootstrap answered through the bridge" '^page .*"kind":"bootstrap","detail":"\{\\"version\\":\\"0\.1\.0\\",\\"platform\\":'
check "desktop_ready reached the native side" '^invoke desktop_ready$'
check "desktop_ready answered null" '^page .*"kind":"ready","detail":"null"'
check "a command outside the window's permissions is refused" '"kind":"update-start","detail":"\\"Command update_start not allowed by ACL\\""'
check "start-up figures taken" '^ready-ms [0-9]+$'
check "navigation away from the app origin was refused" '^refused navigation https://127\.0\.0\.1:45678/away$'
check "the page stayed on the app origin" '"kind":"still-at","detail":"app://localhost/'
check "no new window opened" '"kind":"window-open","detail":"null"'
check "F12 reached the page as a plain key" '"kind":"key","detail":"F12"'
check "Ctrl+Shift+I reached the page as a plain key" '"kind":"key","detail":"Ctrl\+Shift\+I"'
check "the right click's menu was refused" '^refused context-menu$'
refuse "no developer tools opened" '^refused inspector$'
refuse "no policy violation or script error" '"kind":"(csp|error)"'
refuse "no watchdog timeout" '^timeout$'
check "screenshot taken" '^screenshot '
if [ "$scenario" = restore ]; then
  [ "$(grep -c '^dialog Interromper restauração e sair$' "$log")" -eq 2 ] && echo "ok: the restore question was asked at each close" \
    || { echo "FAILED: the restore question was not asked twice"; fail=1; }
  check "keeping the restore kept the window" '^windows 1$'
  check "the event reached the page's kept callback" '"kind":"event","detail":"probe-close \{\\"why\\":\\"probe\\"\}"'
elif [ "$scenario" = window ]; then
  check "a window manager ran the window" '^wm Openbox$'
  line "not maximized at first" 'step 1 plugin:window|is_maximized ok false'
  line "toggle_maximize answered" 'step 2 plugin:window|toggle_maximize ok null'
  line "the window manager maximized the window" 'gdk maximized'
  line "is_maximized follows" 'step 3 plugin:window|is_maximized ok true'
  line "the drag region's toggle answered" 'step 4 plugin:window|internal_toggle_maximize ok null'
  line "the window was restored" 'gdk restored'
  line "is_maximized follows the restore" 'step 5 plugin:window|is_maximized ok false'
  line "set_fullscreen true answered" 'step 6 plugin:window|set_fullscreen ok null'
  line "the window went fullscreen" 'gdk fullscreen'
  line "is_fullscreen follows" 'step 7 plugin:window|is_fullscreen ok true'
  line "set_fullscreen false answered" 'step 8 plugin:window|set_fullscreen ok null'
  line "the window left fullscreen" 'gdk windowed'
  line "is_fullscreen follows the return" 'step 9 plugin:window|is_fullscreen ok false'
  line "a missing value is refused" 'step 10 plugin:window|set_fullscreen err "invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key value"'
  line "a missing label is refused" 'step 11 plugin:window|minimize err "invalid args `label` for command `minimize`: command minimize missing required key label"'
  line "another window's label is refused" 'step 12 plugin:window|minimize err "window not found"'
  line "a value of the wrong type is refused" 'step 13 plugin:window|set_fullscreen err "invalid args `value` for command `set_fullscreen`: invalid type: string \"yes\", expected a boolean"'
  line "a negative event id is refused" 'step 14 plugin:event|unlisten err "invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, expected u32"'
  line "minimize answered" 'step 15 plugin:window|minimize ok null'
  line "the window manager iconified the window" 'gdk iconified'
  line "the page ended its subscription" 'step 16 plugin:event|unlisten ok null'
  line "an event after unlisten reached nothing" 'after-unlisten silent'
  refuse "every step answered and showed in time" '^(gdk-timeout|step .* no-answer)'
elif [ "$scenario" = service ]; then
  panel=0f8e2c4a-1b3d-4e5f-8a7b-9c0d1e2f3a4B
  check "the watcher served the page on 127.0.0.1" '^child-navigation http://127\.0\.0\.1:[0-9]+/service$'
  check "the page was placed in the window" '^child service$'
  check "the page's document loaded" '^served /service$'
  line "the page's document reached nothing of the page bridge" 'child-reach none'
  check "the page moved it through the workbench road" '"kind":"service-resize","detail":"null"'
  expected=$(sed -n 's/^service-bounds expected //p' "$log")
  got=$(sed -n 's/^service-bounds got //p' "$log")
  [ -n "$expected" ] && [ "$expected" = "$got" ] && echo "ok: GTK placed it over the lower part of the window ($got)" \
    || { echo "FAILED: placed at '$got', expected '$expected'"; fail=1; }
  line "the window's picture shows the page where it sits" 'service-pixel inside 250,200,40'
  refuse "and not above it" '^service-pixel above 250,200,40$'
  check "the picture with the page was kept" '^service-screenshot '
  line "the window draws the page over the middle, where the reconnecting card shows" 'card-pixel under-page 250,200,40'
  check "the outside page held the keyboard before it moved" '^service-typing keyboard page$'
  check "moved out of sight, it is the window's last row, the middle shows the pages, which have the keyboard" \
    '^service-out-of-sight 0 [0-9]+ [0-9]+ 1 middle [0-9,]+ keyboard pages$'
  check "moved back, it is at its place again, its colour in the middle" '^service-back 0 360 [0-9]+ [0-9]+ middle 250,200,40 keyboard pages$'
  [ "$(grep -c '^served /service$' "$log")" -eq 1 ] && echo "ok: its document was loaded once, not again when it came back" \
    || { echo "FAILED: its document was loaded $(grep -c '^served /service$' "$log") times"; fail=1; }
  [ -s "$out/service-window.png" ] && echo "ok: service-window.png written" || { echo "FAILED: no service-window.png"; fail=1; }
  line "Escape inside it reached the page as its dismissal" \
    "page {\"kind\":\"dismiss\",\"detail\":\"$panel\"}"
  check "the page closed it through the workbench road" '"kind":"service-close","detail":"null"'
  line "the page is gone" 'child-closed-by-page'
  refuse "no question without a restore" '^dialog '
else
  # The window started on the update lab's website data; its page moved.
  check "the page was moved to the application's website data" '^move-pages$'
  [ "$(grep -c '"kind":"rendered","detail":"true main"' "$log")" -eq 2 ] && echo "ok: the page loaded again after the move" \
    || { echo "FAILED: the page did not load again after the move"; fail=1; }
  storage=$(sed -n 's/^page .*"kind":"storage","detail":"\([^"]*\)".*/\1/p' "$log" | paste -sd' ')
  [ "$storage" = "null null" ] && echo "ok: the moved page found nothing of what the first page kept" \
    || { echo "FAILED: the pages' website data held: $storage"; fail=1; }
  refuse "no question without a restore" '^dialog '
  check "a child webview was placed in the window" '^child service$'
  check "the child counted among the webviews" '^webviews 2$'
  check "the child's navigation went through its filter" '^filter https://127\.0\.0\.1:9/blocked$'
  [ "$(grep -c '^escape service$' "$log")" -eq 1 ] && echo "ok: Escape without Alt reached the owner once" \
    || { echo "FAILED: Escape was not caught exactly once"; fail=1; }
  check "the child closed" '^child-closed 1$'
fi
check "the loop ended with code 0" '^exit 0$'
[ "$code" -eq 0 ] && echo "ok: process ended with code 0" || { echo "FAILED: process ended with code $code"; fail=1; }
[ -s "$out/main-window.png" ] || { echo "FAILED: empty screenshot"; fail=1; }
# The window's engine keeps its data in the data root, its child webviews'
# engine nowhere on disk: nothing of theirs lands in the user's own folders.
written=$(find "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" -mindepth 1 2>/dev/null)
[ -z "$written" ] && echo "ok: nothing in the user's own data, cache or configuration folders" \
  || { echo "FAILED: written into the user's own folders:"; echo "$written"; fail=1; }
vade_caller_runtime_kept || fail=1
# Everything the engine wrote is this user's alone as it was written: the
# start tightens what is already there before the engine runs, nothing after.
engine=("$LOCALAPPDATA"/*/webview "$LOCALAPPDATA"/*/webview-updater)
loose=$(find "${engine[@]}" -perm /077 2>/dev/null)
[ -z "$loose" ] && echo "ok: all $(find "${engine[@]}" 2>/dev/null | wc -l) entries of the engine's folders are this user's alone" \
  || { echo "FAILED: open to others as written:"; echo "$loose"; fail=1; }
if [ "$scenario" = plain ]; then
  for folder in webview webview-updater; do
    [ -n "$(ls -A "$LOCALAPPDATA"/*/"$folder"/data/localstorage 2>/dev/null)" ] && echo "ok: a page kept its local storage in $folder" \
      || { echo "FAILED: no local storage in $folder"; fail=1; }
  done
fi
if [ "$fail" -ne 0 ]; then echo "--- log"; cat "$log"; echo "--- stderr"; tail -n 30 "$out/stderr"; fi
exit "$fail"
