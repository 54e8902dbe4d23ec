# Per-user development material, kept under the user's data folder and never
# in the repository. Sourced by the run scripts and the tests that use them.

# The per-user local data root, as the workbench forms it.
vade_local_data() {
  local d
  for d in "${LOCALAPPDATA:-}" "${XDG_DATA_HOME:-}"; do
    case "$d" in /*) echo "$d"; return 0 ;; esac
  done
  case "${HOME:-}" in /*) echo "$HOME/.local/share"; return 0 ;; esac
  echo "no absolute LOCALAPPDATA, XDG_DATA_HOME or HOME" >&2
  return 1
}

# The folder for development keys and certificates (0700).
vade_dev_dir() {
  local d
  d="$(vade_local_data)/zuriz-vade-dev" || return 1
  (umask 077 && mkdir -p "$d") || return 1
  chmod 700 "$d"
  echo "$d"
}

# The development release-signing seed (64 hex digits, 0600), made once.
# Its public half is the trust key a development build compiles in.
vade_dev_release_seed_file() {
  local d f
  d="$(vade_dev_dir)" || return 1
  f="$d/release-key.seed"
  if [ ! -s "$f" ]; then
    (umask 077 && od -An -N32 -tx1 /dev/urandom | tr -d ' \n' >"$f.tmp.$$" && mv "$f.tmp.$$" "$f") || return 1
  fi
  echo "$f"
}
