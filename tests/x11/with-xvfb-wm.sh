#!/bin/sh
# Runs a test on a private X server managed by a real window manager (xfwm4), on a private session bus
# that starts no services (no keyring or notification server turns up behind the test's back), so
# that window states, frames, stacking and focus are the window manager's.
set -eu
here="$(dirname "$0")"
exec dbus-run-session --config-file="$here/../notify/session-bus.conf" -- \
    "$here/private-x.sh" "$here/under-wm.sh" "$@"
