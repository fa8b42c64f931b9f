#!/bin/sh
# Runs a test in a private D-Bus session of a Plasma 5 session's kind, on an X server of its own, in a
# throw-away home, where kwalletd5 is started on demand from a service folder the test may empty
# ($LUMENVANE_KWALLET_SERVICES) to make it unstartable. The wallet is opened without a dialog, as
# pam_kwallet does at login (the test calls pamOpen), or through kwalletd5's own password dialog, which the
# test answers with xdotool.
# When kwalletd5 is not installed, the test is still run, with LUMENVANE_NO_KWALLET saying why.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
export QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$home/services" && chmod 700 "$XDG_RUNTIME_DIR"
export LUMENVANE_KWALLET_SERVICES="$home/services"

if ! command -v kwalletd5 >/dev/null 2>&1; then
    export LUMENVANE_NO_KWALLET="kwalletd5 is not installed"
else
    printf '[D-BUS Service]\nName=org.kde.kwalletd5\nExec=%s\n' "$(command -v kwalletd5)" \
        >"$home/services/org.kde.kwalletd5.service"
fi
# The wallet is used without asking which application may open it, as after "Always Allow".
cat >"$XDG_CONFIG_HOME/kwalletrc" <<'RC'
[Wallet]
Enabled=true
First Use=false
Prompt on Open=false
Close When Idle=false
Leave Open=true
Use One Wallet=true
RC

cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$home/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# kwalletd5 outlives its bus: it is ended with the test.
"$here/../x11/private-x.sh" dbus-run-session --config-file="$home/bus.conf" -- sh -c '
    status=0
    "$@" || status=$?
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kde.kwalletd5 2>/dev/null | awk "/uint32/ {print \$2}")
    [ -z "$pid" ] || kill "$pid"
    exit $status' sh "$@"
