#!/bin/sh
# Runs a test in a private D-Bus session with an unlocked gnome-keyring of its own, in a throw-away home.
# When the daemon cannot be started, the test is still run, with LUMENVANE_NO_KEYRING saying why.
set -eu

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run" XDG_CURRENT_DESKTOP=
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

exec dbus-run-session -- sh -c '
    if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
        export LUMENVANE_NO_KEYRING="gnome-keyring-daemon is not installed"
    elif ! printf %s pw | gnome-keyring-daemon --unlock --components=secrets --replace >/dev/null 2>"$HOME/keyring.log"; then
        export LUMENVANE_NO_KEYRING="gnome-keyring-daemon did not start: $(cat "$HOME/keyring.log")"
    fi
    exec "$@"' sh "$@"
