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
