#!/bin/sh
# Runs a test on a private X server managed by xfwm4, on a private session bus that starts no services
# (no keyring or notification server turns up behind the test's back).
set -eu
here="$(dirname "$0")"
exec dbus-run-session --config-file="$here/../notify/session-bus.conf" -- \
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$here/../x11/under-wm.sh" "$@"
