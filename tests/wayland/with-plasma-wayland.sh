#!/bin/sh
# Runs a command beside a headless Plasma Wayland session (5.27 on Debian 12, 6 on Debian 13) on a session
# bus of its own (which starts no services by itself): kwin_wayland with XWayland on a display of its own
# (and KDE's shortcut service inside it), the activity manager, kded's tray watcher and plasmashell.
# KWin 6 without a GPU offers no screenshots of its own, so it runs as a window of a private X server
# instead of headless, and pictures are taken of that server (LUMENVANE_KWIN_X11_DISPLAY).
# The command gets WAYLAND_DISPLAY, DISPLAY (XWayland), XDG_RUNTIME_DIR and the session's variables, and
# LUMENVANE_SESSION_LOG naming the session's log. Exits 77 when the packages are missing.
set -u
if command -v kded6 >/dev/null 2>&1; then
    plasma=6 kded=kded6 qdbus=qdbus6
    command -v qdbus6 >/dev/null 2>&1 || qdbus=/usr/lib/qt6/bin/qdbus
else
    plasma=5 kded=kded5 qdbus=qdbus
fi
activities=kactivitymanagerd
for candidate in /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd /usr/libexec/kactivitymanagerd; do
    [ -x "$candidate" ] && activities=$candidate && break
done
programs="kwin_wayland plasmashell $kded $activities $qdbus python3"
[ $plasma = 6 ] && programs="$programs Xvfb"
for program in $programs; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "with-plasma-wayland: $program is not installed" >&2
        exit 77
    fi
done
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${LUMENVANE_IN_SESSION:-}" != 1 ]; then
    export LUMENVANE_IN_SESSION=1
    exec dbus-run-session --config-file="$here/../notify/session-bus.conf" -- "$0" "$@"
fi
. "$here/session-common.sh"
scratch=$(mktemp -d)
pids=""
cleanup() {
    stop_started
    rm -f "/tmp/.X11-unix/X$display" "/tmp/.X$display-lock"
    rm -rf "$scratch"
}
display=
trap cleanup EXIT

export XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-$scratch/config}"
export XDG_DATA_HOME="${XDG_DATA_HOME:-$scratch/data}"
export XDG_CACHE_HOME="${XDG_CACHE_HOME:-$scratch/cache}"
export KDE_FULL_SESSION=true KDE_SESSION_VERSION=$plasma XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
log="$scratch/session.log"
export LUMENVANE_SESSION_LOG="$log"

# A free X display for XWayland; kwin_wayland with file capabilities is refused in a container, a plain
# copy is not.
free_display() {
    d=$1
    while [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done
    echo "$d"
}
backend="--virtual"
if [ $plasma = 6 ]; then
    host=$(free_display 60)
    Xvfb ":$host" -screen 0 1280x800x24 -nolisten tcp >>"$log" 2>&1 &
    pids="$!"
    if ! wait_for 30 test -S "/tmp/.X11-unix/X$host"; then
        echo "with-plasma-wayland: Xvfb did not start" >&2
        exit 1
    fi
    backend="--x11-display :$host"
    export LUMENVANE_KWIN_X11_DISPLAY=":$host"
fi
display=$(free_display 40)
cp /usr/bin/kwin_wayland "$scratch/kwin_wayland"
# shellcheck disable=SC2086
/usr/bin/python3 "$here/xwayland-sockets.py" "$display" "$scratch/kwin_wayland" $backend --xwayland \
    --width 1280 --height 800 -s wayland-kde --no-lockscreen >>"$log" 2>&1 &
pids="$pids $!"
if ! wait_for 60 test -S "$XDG_RUNTIME_DIR/wayland-kde"; then
    echo "with-plasma-wayland: kwin_wayland did not start" >&2
    cat "$log" >&2
    exit 1
fi
export WAYLAND_DISPLAY=wayland-kde DISPLAY=":$display"
QT_QPA_PLATFORM=wayland "$activities" >>"$log" 2>&1 &
pids="$pids $!"
QT_QPA_PLATFORM=wayland $kded >>"$log" 2>&1 &
pids="$pids $!"
if ! wait_for 60 $qdbus org.kde.$kded /kded; then
    echo "with-plasma-wayland: $kded did not start" >&2
    exit 1
fi
$qdbus org.kde.$kded /kded loadModule statusnotifierwatcher >/dev/null
QT_QPA_PLATFORM=wayland plasmashell --no-respawn >>"$log" 2>&1 &
pids="$pids $!"
if ! wait_for 60 $qdbus org.kde.plasmashell /PlasmaShell; then
    echo "with-plasma-wayland: plasmashell did not start" >&2
    cat "$log" >&2
    exit 1
fi
# A plain wallpaper: the tests find the panel and the items' orange against it (Plasma 6's own is orange).
$qdbus org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell.evaluateScript "desktops().forEach(function (d) {
    d.wallpaperPlugin = 'org.kde.color';
    d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];
    d.writeConfig('Color', '29,42,56');
});" >>"$log" 2>&1
"$@"
