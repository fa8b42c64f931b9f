#!/bin/sh
# The window manager's desktop of tests/x11 for the real binary's windows.
exec "$(dirname "$0")/../x11/with-xvfb-wm.sh" "$@"
