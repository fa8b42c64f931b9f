# Sourced by the session scripts beside it.

# wait_for SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS; false when it never did.
wait_for() {
    limit=$(($1 * 10)); shift
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        if [ $i -gt $limit ]; then return 1; fi
        sleep 0.1
    done
}

# stop_started: ends the programs whose pids the script gathered in $pids, and waits for each.
stop_started() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    for pid in $pids; do wait "$pid" 2>/dev/null; done
}
