# shellcheck shell=bash
# A machine kept busy: busy_start N, busy_stop.
# Sourced; needs tools/script.sh (track, end_pid) before it; defines
# functions and variables only.

# busy_start N: N shell loops, each keeping a core busy; their PIDs in
# BUSY_PIDS (ended at exit too, if busy_stop was not reached).
BUSY_PIDS=()
busy_start() {
    local i
    for ((i = 0; i < $1; i++)); do
        (while :; do :; done) &
        BUSY_PIDS+=("$!")
        track "$!"
    done
}
busy_stop() {
    local pid
    for pid in "${BUSY_PIDS[@]}"; do end_pid "$pid"; done
    BUSY_PIDS=()
}
