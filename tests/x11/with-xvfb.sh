#!/bin/sh
# Runs a test on a private X server (a free display of its own, so tests can run side by side).
set -eu
exec "$(dirname "$0")/private-x.sh" env QT_QPA_PLATFORM=xcb "$@"
