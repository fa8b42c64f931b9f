#!/bin/sh
# Runs a test in a private D-Bus session where the Secret Service name is owned by a peer that never answers.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- sh -c '
    fifo=$(mktemp -u) && mkfifo "$fifo"
    /usr/bin/python3 "$0" >"$fifo" &  # the Debian python, which has python3-dbus
    read -r ready <"$fifo"; rm -f "$fifo"
    [ "$ready" = ready ] || { echo "the silent Secret Service did not start" >&2; exit 1; }
    exec "$@"' "$here/silent-secrets.py" "$@"
