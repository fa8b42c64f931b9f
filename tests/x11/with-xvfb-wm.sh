#!/bin/sh
# Runs a test on a private X server managed by a real window manager (xfwm4), on a private session bus,
# so that window states, frames, stacking and focus are the window manager's.
set -eu
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    dbus-run-session -- "$(dirname "$0")/under-wm.sh" "$@"
