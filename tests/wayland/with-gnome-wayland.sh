#!/bin/sh
# Runs a command beside a headless GNOME Wayland session (43 on Debian 12, 48 on Debian 13) (gnome-shell with the AppIndicator extension
# and XWayland) on a session bus of its own. gnome-shell's XWayland always takes display :0, so the whole
# run gets a mount and network namespace of its own, with its own /tmp/.X11-unix and loopback. The shell
# runs in unsafe mode (an extension of the session turns it on), which gnome-shell-input needs. The command
# gets WAYLAND_DISPLAY, DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, the session's variables and
# LUMENVANE_SESSION_LOG naming the shell's log. Exits 77 when the packages are missing or the namespaces
# cannot be had (not root).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${LUMENVANE_IN_NAMESPACE:-}" != 1 ]; then
    for program in gnome-shell unshare dbus-run-session dbus-daemon gdbus ip; do
        if ! command -v "$program" >/dev/null 2>&1; then
            echo "with-gnome-wayland: $program is not installed" >&2
            exit 77
        fi
    done
    if [ ! -f /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com/metadata.json ]; then
        echo "with-gnome-wayland: gnome-shell-extension-appindicator is not installed" >&2
        exit 77
    fi
    if ! unshare -m -n true 2>/dev/null; then
        echo "with-gnome-wayland: no mount and network namespace to be had (needs root)" >&2
        exit 77
    fi
    export LUMENVANE_IN_NAMESPACE=1
    exec unshare -m -n -- sh -c 'ip link set lo up && mount -t tmpfs tmpfs /tmp/.X11-unix 2>/dev/null ||
        { mkdir -p /tmp/.X11-unix && mount -t tmpfs tmpfs /tmp/.X11-unix; } && rm -f /tmp/.X0-lock &&
        exec dbus-run-session --config-file="$(dirname "$0")/../notify/session-bus.conf" -- "$0" "$@"' "$0" "$@"
fi

. "$here/session-common.sh"
scratch=$(mktemp -d)
pids=""
cleanup() {
    stop_started
    [ -n "${system_bus_pid:-}" ] && kill "$system_bus_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=keyfile NO_AT_BRIDGE=1
log="$scratch/gnome-shell.log"
export LUMENVANE_SESSION_LOG="$log"

# gnome-shell needs a system bus.
cat >"$scratch/system-bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
EOF
bus=$(dbus-daemon --config-file="$scratch/system-bus.conf" --fork --print-address=1 --print-pid=1)
export DBUS_SYSTEM_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
system_bus_pid=$(echo "$bus" | sed -n 2p)

# The AppIndicator extension, and one that puts the shell in unsafe mode for the input rig.
unsafe="$XDG_DATA_HOME/gnome-shell/extensions/unsafe-mode@lumenvane.test"
mkdir -p "$unsafe" "$XDG_CONFIG_HOME/glib-2.0/settings"
shell=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
cat >"$unsafe/metadata.json" <<EOF
{"uuid": "unsafe-mode@lumenvane.test", "name": "Unsafe mode", "description": "Test input", "shell-version": ["$shell"]}
EOF
# GNOME 45 and later load extensions as ES modules and refuse the older form.
if [ "${shell:-0}" -ge 45 ]; then
    cat >"$unsafe/extension.js" <<'EOF'
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
export default class UnsafeMode extends Extension { enable() { global.context.unsafe_mode = true; } disable() {} }
EOF
else
    cat >"$unsafe/extension.js" <<'EOF'
function init() { return { enable() { global.context.unsafe_mode = true; }, disable() {} }; }
EOF
fi
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<'EOF'
[org/gnome/shell]
enabled-extensions=['ubuntu-appindicators@ubuntu.com', 'unsafe-mode@lumenvane.test']
welcome-dialog-last-shown-version='999'
EOF

gnome-shell --wayland --headless --virtual-monitor 1280x800 >"$log" 2>&1 &
pids="$!"
watcher() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
        org.kde.StatusNotifierWatcher | grep -q true
}
if ! wait_for 90 watcher || ! wait_for 30 test -S /tmp/.X11-unix/X0; then
    echo "with-gnome-wayland: gnome-shell did not start" >&2
    tail -n 40 "$log" >&2
    exit 1
fi
export WAYLAND_DISPLAY=wayland-0 DISPLAY=:0
XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1)
export XAUTHORITY
# Out of the overview the shell shows once it has started (which comes after it owns its names), and
# staying out of it.
out_of_overview() {
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval \
        "if (!Main.layoutManager._startingUp) Main.overview.hide();
         Main.layoutManager._startingUp || Main.overview.visible || Main.overview.animationInProgress" |
        grep -q "'false'"
}
settled=0
i=0
while [ $settled -lt 3 ] && [ $i -lt 120 ]; do
    if out_of_overview; then settled=$((settled + 1)); else settled=0; fi
    i=$((i + 1))
    sleep 0.5
done
"$@"
