# Installs a built workbench the way its installer does, for one user:
#   <local data>/VezivOvezi/ZurizVade/zuriz-vade-desktop   the launcher
#   <local data>/VezivOvezi/ZurizVade/uninstall            removes the two below
#   <local data>/VezivOvezi/ZurizVade/vade-bootstrap.json  the launcher's signed release
#   <local data>/VezivOvezi/VadeUpdates/install-location   the folder above, then one NUL
# The receipt is signed with the development key of dev-data.sh, which the
# build must have compiled in as its trust key. Sourced by scripts/run and by
# the tests; needs dev-data.sh sourced first.

# The cache value NAME of the build in BUILD_DIR.
vade_build_setting() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1
}

vade_install_dir() { echo "$(vade_local_data)/VezivOvezi/ZurizVade"; }
vade_update_dir() { echo "$(vade_local_data)/VezivOvezi/VadeUpdates"; }

# vade_install_launcher BUILD_DIR [EXECUTABLE]
# Installs EXECUTABLE (default BUILD_DIR/zuriz-vade), signed by BUILD_DIR's
# vade_release_signer for BUILD_DIR's product, target, channel and version;
# prints the installed launcher's path.
vade_install_launcher() {
  local build=$1 exe=${2:-$1/zuriz-vade}
  local signer="$build/vade_release_signer" seed install updates
  [ -x "$exe" ] || { echo "vade_install_launcher: no executable at $exe" >&2; return 1; }
  [ -x "$signer" ] || { echo "vade_install_launcher: no release signer in $build" >&2; return 1; }
  seed="$(vade_dev_release_seed_file)" || return 1
  install="$(vade_install_dir)" && updates="$(vade_update_dir)" || return 1
  mkdir -p "$install" "$updates" || return 1

  # A changed launcher is a new installation: the store's releases came
  # from the one before, and the launcher would start those instead of
  # itself. Not while a launcher or the application holds the store.
  if ! cmp -s "$exe" "$install/zuriz-vade-desktop"; then
    if [ -d "$updates/installation" ]; then
      local lock
      for lock in update.lock running.lock; do
        [ -e "$updates/installation/$lock" ] || continue
        flock -n "$updates/installation/$lock" true || {
          echo "vade_install_launcher: Zuriz Vade is running; close it first" >&2
          return 1
        }
      done
    fi
    rm -rf "$updates/installation" "$updates/launcher-receipts"
  fi

  # Each file goes in under a temporary name and is moved over its place.
  cp "$exe" "$install/.zuriz-vade-desktop.tmp" && chmod 755 "$install/.zuriz-vade-desktop.tmp" &&
    mv -f "$install/.zuriz-vade-desktop.tmp" "$install/zuriz-vade-desktop" || return 1
  "$signer" release "@$seed" "$(vade_build_setting "$build" VADE_UPDATE_SIGNED_PREFIX)" "$(date +%s)" \
    "$(vade_build_setting "$build" VADE_VERSION)" "$install/zuriz-vade-desktop" "$(date +%s)" \
    "$(vade_build_setting "$build" VADE_APP_IDENTIFIER)" "$(vade_build_setting "$build" VADE_UPDATE_TARGET)" \
    "$(vade_build_setting "$build" VADE_UPDATE_CHANNEL)" >"$install/.vade-bootstrap.json.tmp" &&
    mv -f "$install/.vade-bootstrap.json.tmp" "$install/vade-bootstrap.json" || return 1
  cat >"$install/.uninstall.tmp" <<EOF
#!/bin/sh
# Removes this Zuriz Vade installation (the releases it fetched stay in
# $updates/installation until that folder is removed too).
rm -f '$updates/install-location'
rm -rf '$install'
EOF
  chmod 755 "$install/.uninstall.tmp" && mv -f "$install/.uninstall.tmp" "$install/uninstall" || return 1
  printf '%s\0' "$install" >"$updates/.install-location.tmp" &&
    mv -f "$updates/.install-location.tmp" "$updates/install-location" || return 1
  echo "$install/zuriz-vade-desktop"
}
