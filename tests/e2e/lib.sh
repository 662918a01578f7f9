# The plumbing of the end-to-end scripts, and of the tools that drive the
# same programs: result lines, the exit trap, Xvfb, the Wine prefix, the
# virtual driver, the screen probe, Flashlyn.exe and vk2200-sim.
# Sourced; defines functions and variables only, so tools/lib.sh can take the
# prefix helpers from here too. A test script starts with e2e_test, a tool
# with e2e_begin.

E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$E2E_LIB/../.." && pwd)

# The one Wine prefix of the tests and tools, with the virtual display's driver.
FLASHLYN_WINE_PREFIX=$(realpath -m "${FLASHLYN_WINE_PREFIX:-$ROOT/build/wine-prefix}")
export FLASHLYN_WINE_PREFIX

# Texts of the program's windows, and the display's interface.
MAIN='Update VK2200 Command Firmware       02-14-2012'
ABOUT='About Flashlyn'
BOX='Flashlyn'
PORT='\\.\VKPDX\'

# --- result lines -------------------------------------------------------------
E2E_NAME=""
E2E_PASSED=0
E2E_FAILED=0
ok() { E2E_PASSED=$((E2E_PASSED + 1)); echo "ok - $*"; }
bad() { E2E_FAILED=$((E2E_FAILED + 1)); echo "FAIL - $*"; }
expect() { # expect NAME CONDITION-STATUS [DETAIL]
    if [ "$2" = 0 ]; then ok "$1"; else bad "$1${3:+: $3}"; fi
}
check() { # check NAME COMMAND...: ok when the command succeeds
    local what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}
note() { echo "# $*"; }
now_ms() { date +%s%3N; }
has() { case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac; }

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
has_bytes() { [ "$(stat -c %s "$1")" -ge "$2" ]; } # has_bytes FILE N
ended() { ! kill -0 "$1" 2>/dev/null; }

# --- the exit trap --------------------------------------------------------------
# Everything a script starts is ended by PID when it exits, the last started
# first; what it changed elsewhere is undone by the commands it registered.
# Only PIDs still in the shell's job table are touched: one already waited
# for may belong to another process by now.
E2E_PIDS=()
E2E_AT_EXIT=()
E2E_TMP=()
E2E_OWN_WINE=0 # 1: the Wine session of the prefix is this script's to end
track() { E2E_PIDS+=("$1"); }
at_exit() { E2E_AT_EXIT+=("$1"); }
# A new temporary folder in $1 (a variable name), removed at exit.
make_tmp() {
    local dir
    dir=$(mktemp -d) || return 1
    E2E_TMP+=("$dir")
    printf -v "$1" '%s' "$dir"
}
# Ends process $1 (after $2 seconds of waiting for it to end by itself).
end_pid() {
    [ -n "$1" ] || return 0
    wait_until "${2:-0}" ended "$1" || kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
e2e_exit() {
    local status=$? i pid ours left=""
    trap - EXIT
    for ((i = 0; i < ${#E2E_AT_EXIT[@]}; i++)); do eval "${E2E_AT_EXIT[i]}"; done
    stop_probe
    ours=" $(jobs -p | tr '\n' ' ') "
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        case "$ours" in *" $pid "*) end_pid "$pid" ;; esac
    done
    [ "$E2E_OWN_WINE" = 1 ] && stop_wine_prefix
    ours=" $(jobs -p | tr '\n' ' ') "
    for pid in "${E2E_PIDS[@]}"; do
        case "$ours" in *" $pid "*) running "$pid" && left+=" $pid" ;; esac
    done
    for i in "${E2E_TMP[@]}"; do rm -rf "$i"; done
    if [ -n "$E2E_NAME" ]; then
        [ -z "$left" ] || bad "processes left running:$left"
        echo "$E2E_NAME: $E2E_PASSED passed, $E2E_FAILED failed"
        [ "$E2E_FAILED" = 0 ]
        status=$?
    fi
    exit "$status"
}
# The start of a script: the exit trap; NAME (a test's) closes its output with
# "NAME: N passed, M failed" and exit status 1 on a failure.
e2e_begin() {
    E2E_NAME=${1:-}
    trap e2e_exit EXIT
    trap 'exit 130' INT TERM
}

# e2e_test NAME NEEDED ARGS...: the start of a test script whose arguments are
# BUILD_WIN32_DIR [BUILD_NATIVE_DIR], NEEDED of them at least; HERE is its folder.
e2e_test() {
    local name=$1 needed=$2
    shift 2
    if [ $# -lt "$needed" ] || [ $# -gt 2 ]; then
        echo "usage: $0 BUILD_WIN32_DIR $([ "$needed" = 2 ] && echo BUILD_NATIVE_DIR || echo '[BUILD_NATIVE_DIR]')" >&2
        exit 2
    fi
    HERE=$(cd "$(dirname "$0")" && pwd)
    e2e_begin "$name"
    builds "$@"
}

# --- the builds -----------------------------------------------------------------
# builds WIN32_DIR [NATIVE_DIR]: the programs of the two builds.
builds() {
    WIN=$(realpath -m "$1")
    NATIVE=${2:+$(realpath -m "$2")}
    FLASHLYN_EXE=$WIN/Flashlyn.exe
    PROBE_EXE=$WIN/tests/e2e/gui/flashlyn_gui_probe.exe
    SIM=$NATIVE/sim/vk2200-sim
    CLI=$NATIVE/flashlyn-cli
    VKPDX_SYS=$WIN/vkpdx/vkpdx.sys
    [ -f "$VKPDX_SYS" ] || [ ! -f "$WIN/sim/vkpdx/vkpdx.sys" ] || VKPDX_SYS=$WIN/sim/vkpdx/vkpdx.sys
}

# need PRESET FILE...: a missing file fails the script.
need() {
    local preset=$1 f
    shift
    for f in "$@"; do
        [ -e "$f" ] || { bad "missing $f (build the $preset preset first)"; exit; }
    done
}

# --- an X display ---------------------------------------------------------------
have_x() { command -v Xvfb >/dev/null && command -v xdotool >/dev/null; }
# start_xvfb DIR: a virtual X display of our own as DISPLAY; its log in DIR.
# Xvfb picks a free display number and tells it once it takes clients.
start_xvfb() {
    local dir=$1
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    track $!
    wait_until 30 test -s "$dir/display" || return 1
    DISPLAY=":$(head -n1 "$dir/display")"
    export DISPLAY
}

# --- the Wine prefix --------------------------------------------------------------
wine_env() { eval "$("$ROOT/sim/vkpdx/wine-env.sh" "$FLASHLYN_WINE_PREFIX")"; }
# make_wine_prefix [SYS]: makes the prefix, or brings it up to date, with the
# driver SYS (none: a plain prefix when there is none yet), and enters it.
# A prefix made here is this script's: its Wine session ends with it.
make_wine_prefix() {
    [ -f "$FLASHLYN_WINE_PREFIX/system.reg" ] || E2E_OWN_WINE=1
    if [ -n "${1:-}" ]; then
        # Each Wine start-up inside is bounded and tried again; this bounds the whole.
        local rc=0
        timeout 3000 "$ROOT/sim/vkpdx/make-prefix.sh" "$FLASHLYN_WINE_PREFIX" "$1" || rc=$?
        [ "$rc" != 124 ] || echo "make-prefix.sh: no end after 50 minutes" >&2
        [ "$rc" = 0 ] || return 1
        wine_env
    else
        wine_env
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot -i >/dev/null 2>&1
            wine_wait
        fi
    fi
}
# Ends the prefix's Wine session, and waits until it has ended: a program
# started meanwhile would join the dying server and hang. No process of the
# prefix is left (sim/vkpdx/wine-session.sh).
stop_wine_prefix() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    # No session running is no failure (./run sources this under set -e).
    "$ROOT/sim/vkpdx/wine-session.sh" end "$WINEPREFIX" || true
}
# Waits for the session's end, bounded: under emulation a crashed helper can
# keep the server waiting for ever; then the session is ended by force.
wine_wait() {
    timeout 120 wineserver -w 2>/dev/null && return 0
    stop_wine_prefix
}
# Points the driver's record at $1 ("" for none); a record left set is cleared at exit.
E2E_RECORD_SET=""
set_record() {
    "$ROOT/sim/vkpdx/set-record-path.sh" "$FLASHLYN_WINE_PREFIX" "$1" || return 1
    [ -n "$E2E_RECORD_SET" ] || at_exit '[ "$E2E_RECORD_SET" = 0 ] || set_record "" 2>/dev/null'
    if [ -n "$1" ]; then E2E_RECORD_SET=1; else E2E_RECORD_SET=0; fi
}

# --- the virtual driver ------------------------------------------------------------
# driver_up LOG WAIT: the driver starts with the Wine session, but under
# emulation Wine's service manager now and then fails to start it (or its
# host dies on the way): then its service is started by hand. WAIT MS is a
# command that is true once the device opens within MS milliseconds.
# DRIVER_BY_HAND is 1 when it took that.
driver_up() {
    local log=$1 wait=$2
    DRIVER_BY_HAND=0
    "$wait" 60000 && return 0
    DRIVER_BY_HAND=1
    note "the driver is not there after a minute of the session: starting its service"
    driver_service start "$log" "$wait"
}
# driver_service start|stop LOG WAIT: sc itself sometimes fails under
# emulation, or hangs for good (seen for more than nine minutes), so it gets
# three tries of two minutes; WAIT MS is true once the device is there
# (start) or gone (stop).
driver_service() {
    local i
    for i in 1 2 3; do
        timeout 120 wine sc "$1" vkpdx >>"$2" 2>&1
        "$3" 30000 && return 0
    done
    return 1
}
# The same, seen by the probe.
device_present() { ask wait-device "$1" "$PORT" && [ "$reply" = $'present\n' ]; }
device_absent() { ask wait-no-device "$1" "$PORT" && [ "$reply" = $'absent\n' ]; }

# screen_session WORK: a virtual X display, the prefix with the driver, the
# probe, and the check that the driver offers its device; false (having said
# why) when the session could not be had.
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
    expect "the driver offers $PORT ($(($(now_ms) - t0)) ms after the session's start)" "$up" "$reply"
}
# probe_session PROBE_LOG SC_LOG: the probe, and with it the prefix's Wine
# session; true once Wine's start-up has ended and the driver offers its
# device (driver_up). Under emulation Wine's start-up now and then hangs for
# good instead (wineboot still running many minutes on, every program
# started in the session waiting on it): such a session is told within two
# minutes, ended, and started again, three tries in all. WINE_HUNG counts
# the tries that hung.
WINE_HUNG=0
probe_session() {
    local try t0
    WINE_HUNG=0
    for try in 1 2 3; do
        t0=$(now_ms)
        start_probe "$1"
        if wine_started; then
            driver_up "$2" device_present
            return
        fi
        WINE_HUNG=$try
        note "Wine's start-up hung (try $try, $(($(now_ms) - t0)) ms): the session is ended and started again"
        stop_probe
        stop_wine_prefix
    done
    return 1
}
# wine_started: true once the probe answers and Wine's start-up of the
# session (wineboot) has ended, about half a minute under emulation.
wine_started() {
    local deadline=$((SECONDS + 120))
    ask wait-gone 60000 "no such window" && [ "$reply" = $'gone\n' ] || return 1
    wait_until $((deadline - SECONDS)) wine_boot_ended
}
wine_boot_ended() { ! "$ROOT/sim/vkpdx/wine-session.sh" booting "$WINEPREFIX"; }

# --- the screen probe ---------------------------------------------------------------
# flashlyn_gui_probe.exe beside the program under test: one command a line,
# each answered with some lines and a closing ". TAG". It also keeps the Wine
# session up. start_probe LOG
E2E_PROBE=""
start_probe() {
    coproc PROBE { exec wine "$PROBE_EXE" 2>"$1"; }
    E2E_PROBE=$PROBE_PID
    track "$E2E_PROBE"
}
stop_probe() {
    [ -n "$E2E_PROBE" ] || return 0
    { echo quit >&"${PROBE[1]}"; } 2>/dev/null
    end_pid "$E2E_PROBE" 10
    E2E_PROBE=""
}
asked=0
ask() { # ask FIELD... -> the answer in $reply (lines); false if none came
    local IFS=$'\t' line part pending="" limit=60
    case "$1" in wait-*) limit=$((limit + $2 / 1000)) ;; esac
    local deadline=$((SECONDS + limit))
    asked=$((asked + 1))
    reply=""
    printf '%s\t%s\n' "$asked" "$*" >&"${PROBE[1]}" || return 1
    while [ "$SECONDS" -lt "$deadline" ] && running "$E2E_PROBE"; do
        # A read that times out keeps what it got of a line.
        if ! IFS= read -r -t 5 part <&"${PROBE[0]}"; then
            pending+="$part"
            continue
        fi
        line="$pending$part"
        pending=""
        line=${line%$'\r'}
        case "$line" in
            ". $asked") return 0 ;;
            ". "*) reply="" ;; # the end of an answer given up on earlier
            *) reply+="$line"$'\n' ;;
        esac
    done
    return 1
}
# The control line of id $1 in $reply.
control() { printf '%s' "$reply" | awk -F'\t' -v id="$1" '$1 == id' | head -n1; }
# A left click in the middle of control $2 of window $1.
click() {
    ask centre "$1" "$2"
    # shellcheck disable=SC2086
    xdotool mousemove $reply click 1
}
# wait_window TITLE [MS]: true once a window of that title shows.
wait_window() {
    ask wait-visible "${2:-180000}" "$1" && [ "$reply" = $'visible\n' ]
}

# --- Flashlyn.exe ---------------------------------------------------------------------
# start_app FOLDER LOG: the program in FOLDER, its output in LOG (-: left as
# it is); its PID in app_pid.
app_pid=""
start_app() {
    if [ "$2" = - ]; then
        (cd "$1" && exec wine "$FLASHLYN_EXE") &
    else
        (cd "$1" && exec wine "$FLASHLYN_EXE") >"$2" 2>&1 &
    fi
    app_pid=$!
    track "$app_pid"
}
# wait_app SECONDS: waits for the program to end (else ends it); its exit
# status in app_status, false when it had to be ended.
wait_app() {
    app_status=""
    if wait_until "$1" ended "$app_pid"; then
        wait "$app_pid"
        app_status=$?
        app_pid=""
        return 0
    fi
    end_pid "$app_pid"
    app_pid=""
    return 1
}

# --- vk2200-sim ------------------------------------------------------------------------
# start_sim LOG OPTION...: the virtual display in the background, its output
# in LOG (-: left as it is); its PID in sim_pid.
sim_pid=""
start_sim() {
    local log=$1
    shift
    if [ "$log" = - ]; then "$SIM" "$@" & else "$SIM" "$@" >"$log" 2>&1 & fi
    sim_pid=$!
    track "$sim_pid"
}
# start_sim_link LINK LOG OPTION...: the display on a pseudo-terminal whose
# name it links at LINK; false if the link never came.
start_sim_link() {
    local link=$1 log=$2
    shift 2
    start_sim "$log" --link "$link" "$@"
    wait_until 10 test -L "$link"
}
# end_sim SECONDS: waits for the display to end by itself (else ends it); its status in sim_status.
end_sim() {
    wait_until "$1" ended "$sim_pid" || kill "$sim_pid" 2>/dev/null
    wait "$sim_pid"
    sim_status=$?
    sim_pid=""
}

# --- a machine kept busy ------------------------------------------------------------------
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
