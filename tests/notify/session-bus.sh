#!/bin/sh
# Runs a test on a private session bus that can start no services, so that "no notification server"
# holds even on a machine where one would be started on demand.
exec dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@"
