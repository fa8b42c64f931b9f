#!/bin/sh
# Runs a test on a private X server and a private session bus that starts no services (so no
# keyring or notification server turns up behind the test's back); the test starts the tray
# hosts itself.
set -eu
here="$(dirname "$0")"
exec dbus-run-session --config-file="$here/../notify/session-bus.conf" -- \
    "$here/../x11/private-x.sh" "$@"
