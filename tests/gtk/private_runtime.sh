# Sourced by a GTK test's script once its output folder is made. The
# window's libraries write into the runtime folder (dconf's copy of the
# desktop's settings): the script gives them one of its own, private as a
# session's and removed when the script ends, and keeps GSettings in memory,
# as the file chooser's test does. The caller's runtime folder stays as it
# was: vade_caller_runtime_kept fails when one that was empty or missing as
# the script started (CTest gives each script one inside its output folder)
# holds something at the end.
#   . private_runtime.sh <output folder>
vade_caller_run=${XDG_RUNTIME_DIR-}
vade_caller_run_empty=0
[ -z "$vade_caller_run" ] || [ -n "$(ls -A "$vade_caller_run" 2>/dev/null)" ] || vade_caller_run_empty=1
export XDG_RUNTIME_DIR GSETTINGS_BACKEND=memory
XDG_RUNTIME_DIR="$(cd "$1" && pwd)/run"
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

# Prints ok, or FAILED with what the test wrote there, and answers 1.
vade_caller_runtime_kept() {
  [ "$vade_caller_run_empty" -eq 1 ] || { echo "ok: the caller's runtime folder held files already: not checked"; return 0; }
  local written
  written=$(find "$vade_caller_run" -mindepth 1 2>/dev/null)
  [ -z "$written" ] && { echo "ok: nothing in the caller's runtime folder"; return 0; }
  echo "FAILED: written into the caller's runtime folder:"; echo "$written"
  return 1
}
