#!/bin/sh
# Runs a test in a private D-Bus session where the Secret Service name is owned by a peer that never answers.
# The bus starts no services of its own, so a real keyring never takes the name once the peer is gone.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
config=$(mktemp)
trap 'rm -f "$config"' EXIT
cat >"$config" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$config" -- sh -c '
    fifo=$(mktemp -u) && mkfifo "$fifo"
    /usr/bin/python3 "$0" >"$fifo" &  # the Debian python, which has python3-dbus
    # The test becomes the parent of this peer (exec below) and may end it, so that a pending call fails late.
    export LUMENVANE_SILENT_SECRETS_PID=$!
    read -r ready <"$fifo"; rm -f "$fifo"
    [ "$ready" = ready ] || { echo "the silent Secret Service did not start" >&2; exit 1; }
    exec "$@"' "$here/silent-secrets.py" "$@"
