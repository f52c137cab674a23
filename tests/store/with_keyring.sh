#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked
# gnome-keyring, so that Secret Service tests never touch the user's keyring.
# Usage: with_keyring.sh <command> [args...]
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plim-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
export XDG_DATA_HOME=$scratch/data
export XDG_CONFIG_HOME=$scratch/config
export XDG_CACHE_HOME=$scratch/cache
export XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# The daemon goes away with the session's bus when dbus-run-session ends.
dbus-run-session -- bash -c '
  set -euo pipefail
  # --unlock creates the "login" keyring with this password on first use; the
  # password only protects this throw-away keyring.
  eval "$(printf %s plim-test-keyring | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets)"
  export PLIM_TEST_KEYRING=1
  exec "$@"
' with_keyring "$@" < /dev/null
