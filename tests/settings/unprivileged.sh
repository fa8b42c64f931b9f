#!/bin/sh
# Runs a test as an ordinary user: permissions (a read-only folder) bind only those. Under root the
# test drops to the unprivileged "nobody" ids; it must then need nothing outside world-readable paths
# and its own temporary folders.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1; then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
fi
exec "$@"
