# shellcheck shell=bash
# A script's own plumbing: ROOT, notes and clocks, waiting for a condition,
# and the exit trap that ends what the script started (tracked PIDs, its
# temporary folders, the commands it registered).
# Sourced first, needs nothing before it; defines functions and variables only.
# A script starts with script_begin.
# Its variables are for the scripts that source it:
# shellcheck disable=SC2034

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

note() { echo "# $*"; }
now_ms() { date +%s%3N; }

# wait_until SECONDS COMMAND...: polls until the command is true; false if it never was.
wait_until() {
    local limit=$(($1 * 10)) i
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# --- the exit trap --------------------------------------------------------------
# Everything a script starts is ended by PID when it exits, the last started
# first; what it changed elsewhere is undone by the commands it registered.
# Only PIDs still in the shell's job table are touched: one already waited
# for may belong to another process by now. The screen probe and the Wine
# session are ended too where the script sourced their files.
SCRIPT_PIDS=()
SCRIPT_AT_EXIT=()
SCRIPT_TMP=()
SCRIPT_OWN_WINE=0 # 1: the Wine session of the prefix is this script's to end
SCRIPT_CLOSE=""
track() { SCRIPT_PIDS+=("$1"); }
at_exit() { SCRIPT_AT_EXIT+=("$1"); }
# A new temporary folder in $1 (a variable name), removed at exit.
make_tmp() {
    local dir
    dir=$(mktemp -d) || return 1
    SCRIPT_TMP+=("$dir")
    printf -v "$1" '%s' "$dir"
}
# Ends process $1 (after $2 seconds of waiting for it to end by itself).
end_pid() {
    [ -n "$1" ] || return 0
    wait_until "${2:-0}" ended "$1" || kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
script_exit() {
    local status=$? i pid ours left=""
    trap - EXIT
    for ((i = 0; i < ${#SCRIPT_AT_EXIT[@]}; i++)); do eval "${SCRIPT_AT_EXIT[i]}"; done
    ! declare -F stop_probe >/dev/null || stop_probe
    ours=" $(jobs -p | tr '\n' ' ') "
    for ((i = ${#SCRIPT_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${SCRIPT_PIDS[i]}
        case "$ours" in *" $pid "*) end_pid "$pid" ;; esac
    done
    [ "$SCRIPT_OWN_WINE" = 1 ] && stop_wine_prefix
    ours=" $(jobs -p | tr '\n' ' ') "
    for pid in "${SCRIPT_PIDS[@]}"; do
        case "$ours" in *" $pid "*) running "$pid" && left+=" $pid" ;; esac
    done
    for i in "${SCRIPT_TMP[@]}"; do rm -rf "$i"; done
    if [ -n "$SCRIPT_CLOSE" ]; then
        "$SCRIPT_CLOSE" "$left"
        status=$?
    fi
    exit "$status"
}
# script_begin [CLOSE]: the start of a script, the exit trap. CLOSE, a
# function, is called last at exit with the PIDs left running (" PID...");
# its status is then the script's.
script_begin() {
    SCRIPT_CLOSE=${1:-}
    trap script_exit EXIT
    trap 'exit 130' INT TERM
}
