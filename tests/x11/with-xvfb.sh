#!/bin/sh
# Runs a test on a private X server (a free display of its own, so tests can run side by side).
set -eu
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb "$@"
