#!/bin/sh
# Starts xfwm4 on $DISPLAY, waits until it manages the screen, runs the command, stops the manager.
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The manager's own settings stay out of the user's folders; no accessibility bus.
XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" NO_AT_BRIDGE=1 \
    xfwm4 --compositor=off --sm-client-disable >"$scratch/wm.log" 2>&1 &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
        echo "under-wm: xfwm4 did not start" >&2
        cat "$scratch/wm.log" >&2
        kill $wm 2>/dev/null
        exit 1
    fi
    sleep 0.1
done
LUMENVANE_TEST_WM=xfwm4 QT_QPA_PLATFORM=xcb "$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $status
