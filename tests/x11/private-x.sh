#!/bin/sh
# Runs a command on an X server of its own. Xvfb picks a free display itself and reports it once it
# accepts clients (-displayfd), so tests started side by side never land on one another's server:
# `xvfb-run -a` can hand two of them the same number, and the loser then talks to the winner's X.
set -u
scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
i=0
until grep -q . "$scratch/display" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 $xvfb 2>/dev/null; then
        echo "private-x: Xvfb did not start" >&2
        cat "$scratch/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$scratch/display")" "$@"
status=$?
exit $status
