# shellcheck shell=bash
# Its variables are for the scripts that source it:
# shellcheck disable=SC2034
# The checks of the end-to-end scripts: result lines, the start of a test
# script and its closing line, the files a test needs, the screen session of
# the window tests and a reader on a pseudo-terminal. What they share with
# the tools (the exit trap, Xvfb, the Wine prefix, the driver, the screen
# probe, Flashlyn.exe and vk2200-sim) comes from tools/ (tools/plumbing.sh
# sources each of its files).
# Sourced; defines functions and variables only. A test script starts with
# e2e_test.

E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$E2E_LIB/../../tools/plumbing.sh"

# --- result lines -------------------------------------------------------------
E2E_NAME=""
E2E_PASSED=0
E2E_FAILED=0
ok() { E2E_PASSED=$((E2E_PASSED + 1)); echo "ok - $*"; }
bad() { E2E_FAILED=$((E2E_FAILED + 1)); echo "FAIL - $*"; }
# expect NAME BODY: one check, named first. BODY is shell text run in a
# subshell of its own (its variables, directory and traps go with it), its
# output kept aside; the check passes when BODY ends with status 0, and a
# failure shows that output below its FAIL line. A body calls neither ok nor
# bad, and ends whatever it started; what several checks share is set up
# before them by a named fixture. Inside a body E2E_IN_BODY is 1, so that a
# helper can say what it ran and saw there, for a failure to show.
E2E_BODY_OUT=""
E2E_IN_BODY=""
expect() {
    local name=$1 body=$2 status
    [ -n "$E2E_BODY_OUT" ] || {
        E2E_BODY_OUT=$(mktemp "${TMPDIR:-/tmp}/e2e-body.XXXXXX")
        at_exit 'rm -f "$E2E_BODY_OUT"'
    }
    (E2E_IN_BODY=1 && eval "$body") >"$E2E_BODY_OUT" 2>&1 </dev/null
    status=$?
    if [ "$status" = 0 ]; then
        ok "$name"
    else
        bad "$name (status $status)"
        sed 's/^/    | /' "$E2E_BODY_OUT" | head -n 40
    fi
}
has() { case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac; }
has_bytes() { [ "$(stat -c %s "$1")" -ge "$2" ]; } # has_bytes FILE N

# --- the start and the end of a test ------------------------------------------
# e2e_test NAME NEEDED ARGS...: the start of a test script whose arguments are
# BUILD_WIN32_DIR [BUILD_NATIVE_DIR], NEEDED of them at least; HERE is its folder.
# At exit, after the exit trap's clean-up, the test's output closes with
# "NAME: N passed, M failed" and exit status 1 on a failure.
e2e_test() {
    local name=$1 needed=$2
    shift 2
    if [ $# -lt "$needed" ] || [ $# -gt 2 ]; then
        echo "usage: $0 BUILD_WIN32_DIR $([ "$needed" = 2 ] && echo BUILD_NATIVE_DIR || echo '[BUILD_NATIVE_DIR]')" >&2
        exit 2
    fi
    HERE=$(cd "$(dirname "$0")" && pwd)
    E2E_NAME=$name
    script_begin e2e_close
    builds "$@"
}
# e2e_close LEFT: the closing line; LEFT names the processes left running.
e2e_close() {
    [ -z "$1" ] || bad "processes left running:$1"
    echo "$E2E_NAME: $E2E_PASSED passed, $E2E_FAILED failed"
    [ "$E2E_FAILED" = 0 ]
}

# need PRESET FILE...: a missing file fails the script.
need() {
    local preset=$1 f
    shift
    for f in "$@"; do
        [ -e "$f" ] || { bad "missing $f (build the $preset preset first)"; exit; }
    done
}

# --- the window tests' session ----------------------------------------------------
# screen_session WORK: a virtual X display, the prefix with the driver, the
# probe, and the check that the driver offers its device; false (having said
# why) when the session could not be had.
# shellcheck disable=SC2154 # reply: the probe's answer
screen_session() {
    local work=$1 t0
    t0=$(now_ms)
    have_x || { bad "Xvfb and xdotool are needed"; return 1; }
    start_xvfb "$work" || { bad "Xvfb did not start (see $work/xvfb.log)"; return 1; }
    note "display $DISPLAY, prefix $FLASHLYN_WINE_PREFIX"
    make_wine_prefix "$VKPDX_SYS" || { bad "make-prefix.sh failed (see $FLASHLYN_WINE_PREFIX/make-prefix.log)"; return 1; }
    probe_session "$work/probe.err" "$work/sc-start.log"
    local up=$?
    if [ "$WINE_HUNG" = 3 ]; then
        bad "Wine's start-up hung three times"
        return 1
    fi
    expect "the driver offers $PORT ($(($(now_ms) - t0)) ms after the session's start)" '
        [ "$up" = 0 ] || { printf "probe: %s" "$reply"; false; }'
}

# --- a reader on a pseudo-terminal -------------------------------------------------------
# start_reader LINK FILE [--stopped]: what arrives on a new pseudo-terminal
# goes to FILE (with --stopped, nothing: its output is suspended); the
# terminal's name in pty_port.
reader_pid=""
start_reader() {
    rm -f "$1"
    : >"$2"
    python3 "$E2E_LIB/cli/pty_reader.py" "$1" "$2" "${@:3}" &
    reader_pid=$!
    track "$reader_pid"
    wait_until 10 test -L "$1"
    pty_port=$(readlink "$1")
}
stop_reader() {
    end_pid "$reader_pid"
    reader_pid=""
}
