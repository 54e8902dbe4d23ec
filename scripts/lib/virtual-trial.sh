# The local trial on a virtual display, where nobody can see or press
# anything: sourced by scripts/lib/local.sh and by the test that proves a
# trial needs no hands (tests/gtk/local_trial_test.sh). A stop signal to the
# shell that runs it ends the trial, its session and its display in order
# (scripts/lib/stop-signals.sh).
. "$(dirname "${BASH_SOURCE[0]}")/stop-signals.sh"

# The workbench's sign-in button, as the sign-in page names it.
vade_sign_in_button="Entrar com Zuriz"

# vade_virtual_trial READY PICTURE COMMAND [ARGS...]: runs COMMAND (a local
# variant's window) on a virtual display in a private session whose
# throwaway Chromium accepts the server key the stand-ins reported in their
# READY file, with the sign-in button pressed once it shows. PICTURE, when
# not empty, keeps a picture of the display. Answers COMMAND's status.
vade_virtual_trial() {
  local ready=$1 picture=$2 key lib
  shift 2
  key=$(sed -n 's/.*"spki_sha256":"\([A-Za-z0-9+/=]*\)".*/\1/p' "$ready")
  [ -n "$key" ] || { echo "the stand-ins reported no server key in $ready" >&2; return 1; }
  lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  local options=(--chromium --accept-key "$key" --press "$vade_sign_in_button")
  [ -z "$picture" ] || options+=(--picture "$picture")
  vade_run "$lib/virtual-display.sh" "$lib/private-session.sh" "${options[@]}" "$@"
}
