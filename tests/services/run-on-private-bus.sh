#!/usr/bin/env bash
# Runs a command on a private D-Bus bus that serves as both its session and its system bus,
# with an unlocked gnome-keyring (the Secret Service) and a home of its own, so that tests
# never reach the user's keyring or the machine's fingerprint service.
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
# The test program keeps this XDG_RUNTIME_DIR, where the keyring has its control socket.
export JOTTA_KEEP_RUNTIME_DIR=1 JOTTA_PRIVATE_BUS=1
unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS GNOME_KEYRING_CONTROL
# A keyring prompt would wait for a person on the desktop the tests were started from.
unset DISPLAY WAYLAND_DISPLAY

# An empty unlock password would make the keyring ask through a prompt; there is no display.
dbus-run-session -- bash -c '
  export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
  eval "$(printf %s private-test-keyring | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec "$@"' run-on-private-bus "$@"
