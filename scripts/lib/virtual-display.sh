#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb, 1280x1024, 24 bits),
# open only to the holders of its cookie, and ends the display and removes
# its folder when the command ends. In place of xvfb-run, which leaves its
# server and folder behind when a signal stops it: here SIGTERM, SIGINT or
# SIGHUP ends the command first (scripts/lib/stop-signals.sh), then the
# display. Answers the command's exit status, or 128 + the signal's number.
#   scripts/lib/virtual-display.sh COMMAND [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/stop-signals.sh"
[ $# -gt 0 ] || { echo "usage: virtual-display.sh COMMAND [ARGS...]" >&2; exit 2; }
for p in Xvfb xauth mcookie; do
  command -v "$p" >/dev/null || { echo "virtual-display.sh: $p is not installed" >&2; exit 1; }
done

# The command's stop (private-session.sh's takes at most 43 s) and the
# display's, with its folder's removal, fit inside the minute that a stop
# gives this script (scripts/lib/local.sh's, through vade_run).
vade_child_bound=50
dir="" xvfb=""
end_display() {
  [ -z "$xvfb" ] || vade_end "$xvfb" 5
  [ -z "$dir" ] || rm -rf -- "$dir"
}
vade_at_exit end_display
dir="$(mktemp -d "${TMPDIR:-/tmp}/vade-display.XXXXXX")"

# The server picks a free display number itself and tells it once it takes
# connections, so the cookie is for any number: the file holds it for this
# server alone. It never resets: a reset when its last client left refused
# a client that came meanwhile (a window starting after the session's first
# helpers had come and gone died with "cannot open the display").
auth="$dir/Xauthority"
: >"$auth"
printf 'ffff 0000  0000  0012 %s 0010 %s\n' "$(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n')" "$(mcookie)" |
  xauth -q -f "$auth" nmerge -
mkfifo "$dir/number"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$auth" 3>"$dir/number" >"$dir/log" 2>&1 &
xvfb=$!
# Written once the server listens; a server that fails closes it unwritten.
number=""
read -r number <"$dir/number" || true
case "$number" in
  ''|*[!0-9]*) echo "virtual-display.sh: Xvfb did not start:" >&2; cat "$dir/log" >&2; exit 1 ;;
esac

code=0
DISPLAY=":$number" XAUTHORITY="$auth" vade_run "$@" || code=$?
exit "$code"
