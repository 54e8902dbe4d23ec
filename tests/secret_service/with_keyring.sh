#!/bin/sh
# Runs a test program inside a private D-Bus session with a fresh, unlocked
# gnome-keyring. VADE_KEYRING says "started", or why no keyring could be had.
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  VADE_KEYRING="dbus-run-session or gnome-keyring-daemon is not installed" exec "$@"
fi
tmp=$(mktemp -d) || exit 1
mkdir -p "$tmp/home" "$tmp/run" && chmod 700 "$tmp/run"
HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/.local/share XDG_CONFIG_HOME=$tmp/home/.config \
dbus-run-session -- sh -c '
  # The unlock password must not be empty, or no default collection is made.
  if printf vade-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    VADE_KEYRING=started
  else
    VADE_KEYRING="gnome-keyring-daemon could not be started"
  fi
  export VADE_KEYRING
  exec "$@"' sh "$@"
rc=$?
rm -rf "$tmp"
exit $rc
