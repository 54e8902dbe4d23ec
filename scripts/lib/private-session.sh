#!/usr/bin/env bash
# Runs a command in a desktop session of its own, for a window on a virtual
# display (where no desktop session is): a private D-Bus session bus, a
# throwaway gnome-keyring on it as the Secret Service (unlocked, so the vault
# works), and a default https handler for the sign-in. Nothing of the user's
# own keyring, bus or desktop configuration is used or changed. When the
# command ends, the session ends in order: the helpers, the browser it
# started (while its bus and folders are still there), the bus, what the bus
# started, then the session's files. SIGTERM, SIGINT or SIGHUP ends the
# command first (scripts/lib/stop-signals.sh), then the session the same
# way. The bus, the services it starts (the accessibility bus alone can be
# started on it) and the throwaway browser, with everything it starts, keep
# everything they write in folders of the session's own, its runtime folder
# among them; the command keeps the user's own folders and settings.
#   scripts/lib/private-session.sh [--browser PROGRAM | --chromium [--accept-key SPKI]]
#                                  [--press NAME] [--picture FILE] COMMAND [ARGS...]
# --browser PROGRAM: PROGRAM, called with the address, opens https links.
# --chromium: Debian's chromium, with a throwaway profile, opens them.
# --accept-key SPKI: that profile accepts the server key of this SHA-256
#   (Base64, as vade-standins reports it) whatever its certificate's issuer.
# A default https handler in the user's own configuration comes first.
# --press NAME: the button of that accessible name is pressed once it shows
#   (scripts/lib/press-button.py), for a display nobody can reach.
# --picture FILE: FILE holds a picture of the display, taken every 2 s.
# Answers the command's exit status, or 128 + the number of a stop signal.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/stop-signals.sh"

usage() {
  echo "usage: private-session.sh [--browser PROGRAM | --chromium [--accept-key SPKI]] [--press NAME] [--picture FILE] COMMAND [ARGS...]" >&2
  exit 2
}
browser="" accept="" press="" picture=""
while [ $# -gt 0 ]; do
  case "$1" in
    --browser) [ $# -ge 2 ] || usage; browser=$2; shift 2 ;;
    --chromium) browser=chromium; shift ;;
    --accept-key) [ $# -ge 2 ] || usage; accept=$2; shift 2 ;;
    --press) [ $# -ge 2 ] || usage; press=$2; shift 2 ;;
    --picture) [ $# -ge 2 ] || usage; picture=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage
# The key's hash goes into the browser's command line: Base64 and nothing else.
case "$accept" in *[!A-Za-z0-9+/=]*) echo "private-session.sh: --accept-key takes a Base64 SHA-256" >&2; exit 2 ;; esac
[ -z "$accept" ] || [ "$browser" = chromium ] || { echo "private-session.sh: --accept-key needs --chromium" >&2; exit 2; }
for p in dbus-daemon gnome-keyring-daemon gdbus; do
  command -v "$p" >/dev/null || { echo "private-session.sh: $p is not installed" >&2; exit 1; }
done

# The session's stop fits inside the 50 s its display gives it
# (virtual-display.sh), with its folders' removal after every wait: the
# command 20 s, each helper 2, the throwaway browser 10, the bus 2, and what
# the bus started 5, then 2 once killed (43 s with both helpers). Whatever
# holds on past its share is killed: a loaded machine's accessibility bus
# launcher was seen to take 45 s over its SIGTERM.
vade_child_bound=20
session="" run="" bus="" helpers=()
# The throwaway browser may outlive the window that opened it. It is ended
# (by the ids its starter wrote) while the session's bus is still there: a
# Chromium that loses its bus reads the desktop's settings through GSettings
# instead, whose dconf client writes into the runtime folder. Every process
# of its own, and every starter that has yet to start it, carries its
# starter's path in its command line; they are waited for, so none of them
# writes anything once the session's folders go.
end_browsers() {
  local pid _
  [ -f "$session/chromium" ] || return 0
  : >"$session/closing"
  if [ -f "$session/browsers" ]; then
    while read -r pid; do
      case "$pid" in ''|*[!0-9]*) continue ;; esac
      grep -qaF "$session/chromium-profile" "/proc/$pid/cmdline" 2>/dev/null && kill "$pid" 2>/dev/null
    done <"$session/browsers"
  fi
  # A loaded machine may take a while to end a browser; one that has not
  # ended within 10 s is killed before its profile goes.
  local until=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$until" ]; do
    pgrep -f -- "$session/chromium" >/dev/null || break
    sleep 0.1
  done
  pkill -KILL -f -- "$session/chromium" 2>/dev/null || true
  # A browser that was ended leaves its temporary folder (where the
  # profile's singleton socket points) behind.
  local socket
  socket=$(readlink "$session/chromium-profile/SingletonSocket" 2>/dev/null) || return 0
  case "$socket" in
    "${TMPDIR:-/tmp}"/*Chromium.*/SingletonSocket) rm -rf -- "$(dirname -- "$socket")" ;;
  esac
}
# Whatever the session's bus started (the keyring, the accessibility bus and
# the bus daemon that one starts) carries the session's runtime folder in its
# environment: each is ended, by its id, once the bus is gone and before its
# folders are removed; all of them are given 5 s together, then killed.
end_bus_services() {
  local pids=() left=() entry pid until
  while read -r entry; do
    pid=${entry#/proc/} pid=${pid%/environ}
    case "$pid" in ''|*[!0-9]*) continue ;; esac
    [ "$pid" != $$ ] && pids+=("$pid")
  done < <(grep -lzxF -- "XDG_RUNTIME_DIR=$run" /proc/[0-9]*/environ 2>/dev/null)
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null || true
  until=$((SECONDS + 5))
  while :; do
    left=()
    for pid in "${pids[@]}"; do vade_running "$pid" && left+=("$pid"); done
    [ ${#left[@]} -gt 0 ] || return 0
    [ "$SECONDS" -lt "$until" ] || break
    sleep 0.1
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
  until=$((SECONDS + 2))
  while [ "$SECONDS" -lt "$until" ]; do
    pids=("${left[@]}") left=()
    for pid in "${pids[@]}"; do vade_running "$pid" && left+=("$pid"); done
    [ ${#left[@]} -gt 0 ] || return 0
    sleep 0.1
  done
}
end_session() {
  local pid
  for pid in "${helpers[@]}"; do vade_end "$pid" 2; done
  [ -z "$session" ] || end_browsers
  [ -z "$bus" ] || vade_end "$bus" 2
  [ -z "$run" ] || end_bus_services
  rm -rf -- ${session:+"$session"} ${run:+"$run"}
}
vade_at_exit end_session
session="$(mktemp -d "${TMPDIR:-/tmp}/vade-session.XXXXXX")"
# The session's runtime folder holds its sockets (the bus's, the keyring's
# and the accessibility bus's), whose paths must stay short: it lives in
# /tmp whatever the temporary folder is.
run="$(mktemp -d /tmp/vade-run.XXXXXX)"
(umask 077 && mkdir -p "$session/services" "$session/applications" \
  "$session/home/data" "$session/home/config" "$session/home/cache")
# The folders of the session's own, for what runs on its side rather than
# the user's: HOME and the XDG folders of the bus, what it starts, the
# keyring and the throwaway browser.
session_env=(HOME="$session/home" XDG_DATA_HOME="$session/home/data" XDG_CONFIG_HOME="$session/home/config"
             XDG_CACHE_HOME="$session/home/cache" XDG_RUNTIME_DIR="$run")

# The bus starts only the accessibility bus (a window's screen reader
# support, and --press, reach the window through it): no service of the
# user's desktop, above all no keyring daemon that would open the user's
# keyring, can be started on it by a client that asks before the session's
# own keyring owns its name.
xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
launcher=""
for dir in /usr/share /usr/local/share; do
  f="$dir/dbus-1/services/org.a11y.Bus.service"
  [ -f "$f" ] && launcher=$(sed -n 's/^Exec=//p' "$f" | head -n 1) && [ -n "$launcher" ] && break
done
[ -z "$launcher" ] || printf '[D-BUS Service]\nName=org.a11y.Bus\nExec=%s\n' "$launcher" >"$session/services/org.a11y.Bus.service"
cat >"$session/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$(xml "$run")</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$(xml "$session/services")</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
</busconfig>
CONF

if [ "$browser" = chromium ]; then
  command -v chromium >/dev/null || { echo "private-session.sh: chromium is not installed" >&2; exit 1; }
  # Chromium refuses to start as root inside its sandbox; elsewhere it keeps it.
  sandbox=""
  [ "$(id -u)" -ne 0 ] || sandbox="--no-sandbox"
  # The stand-ins' server key is accepted by key, not by trusting their CA:
  # Chromium honours this switch only with a profile folder of its own, so
  # it reaches this throwaway profile alone, needs no certificate database
  # or tool (an NSS database would want certutil), and vouches for no other
  # key the CA might sign. Nothing is added to any trust store.
  trust=""
  [ -z "$accept" ] || trust="--ignore-certificate-errors-spki-list=$accept"
  # No calls to outside services: no background fetches, sign-in, sync,
  # translation, component or safe-browsing updates, metrics or crash
  # reports; the profile's passwords stay out of the session's keyring.
  # What Chromium keeps beside its profile (its crash-report settings, its
  # certificate database, caches, what its settings client keeps in the
  # runtime folder) goes into the session's folders, not the user's. A
  # browser asked for once the session ends is not started.
  cat >"$session/chromium" <<SCRIPT
#!/bin/sh
[ ! -e "$session/closing" ] || exit 1
echo \$\$ >>"$session/browsers"
exec env HOME="$session/home" XDG_DATA_HOME="$session/home/data" XDG_CONFIG_HOME="$session/home/config" \\
  XDG_CACHE_HOME="$session/home/cache" XDG_RUNTIME_DIR="$run" chromium $sandbox $trust --user-data-dir="$session/chromium-profile" \\
  --no-first-run --no-default-browser-check --disable-background-networking --disable-component-update \\
  --disable-sync --disable-default-apps --disable-extensions --disable-client-side-phishing-detection \\
  --disable-domain-reliability --disable-breakpad --metrics-recording-only --no-pings --password-store=basic \\
  --disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,InterestFeedContentSuggestions \\
  "\$1"
SCRIPT
  chmod +x "$session/chromium"
  browser="$session/chromium"
fi
if [ -n "$browser" ]; then
  # A data folder ahead of the system's: the user's own mimeapps.list (in the
  # configuration folder) still names the default where it names one.
  cat >"$session/applications/vade-session-browser.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Navegador
Exec="$browser" %u
MimeType=x-scheme-handler/https;
NoDisplay=true
ENTRY
  printf '[Default Applications]\nx-scheme-handler/https=vade-session-browser.desktop\n' \
    >"$session/applications/mimeapps.list"
  export XDG_DATA_DIRS="$session:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
fi

# The command and its helpers get the user's own folders back (where the
# user's settings, such as a default browser, are read); a user without a
# runtime folder gets the session's, as a desktop session gives one.
user_unset=() user_set=()
for v in HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR; do
  if [ -n "${!v+x}" ]; then user_set+=("$v=${!v}"); else user_unset+=(-u "$v"); fi
done
[ -n "${XDG_RUNTIME_DIR+x}" ] || user_set+=("XDG_RUNTIME_DIR=$run")

# The session's bus, which tells its address once it listens (a bus that
# fails closes the pipe unwritten).
mkfifo "$session/bus-address"
env -u GNOME_KEYRING_CONTROL "${session_env[@]}" \
  dbus-daemon --nofork --config-file="$session/bus.conf" --print-address=3 3>"$session/bus-address" &
bus=$!
address=""
read -r address <"$session/bus-address" || true
[ -n "$address" ] || { echo "private-session.sh: the session's bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"

# The keyring daemon keeps its keyring and control socket in folders of the
# session's own, so that it neither finds nor unlocks the user's. Its
# --unlock answers before the daemon owns its name on the bus: the command
# starts only once it does, so no client of the session ever asks for the
# Secret Service before it is there. A daemon that never takes the name is a
# real hang, bounded in minutes.
if printf vade-session | env -u GNOME_KEYRING_CONTROL "${session_env[@]}" \
     gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
  vade_run gdbus wait --session --timeout 300 org.freedesktop.secrets ||
    echo "private-session.sh: the keyring did not take its name on the bus" >&2
else
  echo "private-session.sh: the keyring did not start" >&2
fi

# The helpers run beside the command, on its bus and with its environment,
# and end with it.
as_user=(env "${user_unset[@]}" "${user_set[@]}")
if [ -n "$press" ]; then
  "${as_user[@]}" "$here/press-button.py" "$press" 600 &
  helpers+=($!)
fi
if [ -n "$picture" ]; then
  "${as_user[@]}" "$here/display-picture.py" "$picture" 2 &
  helpers+=($!)
fi
code=0
vade_run "${as_user[@]}" "$@" || code=$?
exit "$code"
