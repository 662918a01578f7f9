# The plumbing of the tools, the benchmarks and the end-to-end tests that
# drive the same programs: the exit trap and the process helpers, the
# programs of the builds, Xvfb, the Wine prefix (its session, its COM ports,
# and through sim/vkpdx/wine-env.sh the qemu set-up of 32-bit Wine), the
# virtual driver, the screen probe, Flashlyn.exe, vk2200-sim and a machine
# kept busy.
# Sourced; defines functions and variables only. A script starts with
# script_begin; the end-to-end tests add their checks and result lines.
# Its variables are for the scripts that source it:
# shellcheck disable=SC2034

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The one Wine prefix of the tests and tools, with the virtual display's driver.
FLASHLYN_WINE_PREFIX=$(realpath -m "${FLASHLYN_WINE_PREFIX:-$ROOT/build/wine-prefix}")
export FLASHLYN_WINE_PREFIX

# Texts of the program's windows, and the display's interface.
MAIN='Update VK2200 Command Firmware       02-14-2012'
ABOUT='About Flashlyn'
BOX='Flashlyn'
PORT='\\.\VKPDX\'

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
# for may belong to another process by now.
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
    stop_probe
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
    [ -f "$FLASHLYN_WINE_PREFIX/system.reg" ] || SCRIPT_OWN_WINE=1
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
# Under qemu's emulation a helper process of Wine itself, or its server,
# sometimes crashes and says so on the same stderr (the session's helpers
# inherit the first program's); those lines are not the program's. glibc's
# assertion from a crashing helper (winedevice.exe's unwinder) may come with
# its line's start cut off; glibc's heap checks abort a crashing helper with
# a line such as "free(): invalid pointer"; the mount manager's D-Bus
# library says why it fails in three lines.
wine_noise_filtered() {
    # A helper's "wine client error:NN: " and the reason after it are two
    # writes: the program's own line may come between them and glue onto
    # the first (that line is kept), leaving the reason on a line of its
    # own ("read: Bad address", "partial write 0").
    sed -E 's/^wine client error:[0-9a-f]+: (flashlyn-cli: )/\1/' |
        grep -vE '^((read|write|sendmsg|recvmsg): [A-Z][a-z]+( [a-z]+)*|partial [a-z ]+ -?[0-9]+)$' |
        grep -vE '^([a-z_]+\(\): [a-z]|double free or corruption|corrupted size vs\. prev_size)' |
        grep -vE '^(wine: |wine client error|wineserver crashed|qemu: |\*\*\* stack smashing detected|Inconsistency detected by ld\.so|libgcc_s\.so\.1 must be installed for|dbus\[[0-9]+\]: |This is normally a bug in some application using the D-Bus library|  D-Bus not built with -rdynamic)|unwind-link\.c:[0-9]+: __libc_unwind_link_get: Assertion' || true
}
# wine_session_run OUT ERR CMD...: runs CMD, a program under Wine that starts the
# prefix's session, with its output in the files OUT and ERR, sets STATUS,
# then waits for the session's end (a program started while a session ends
# joins the dying server and hangs). Under emulation Wine's start-up now and
# then fails: its server crashes and the program's process hangs on it
# (such a run is ended once the crash shows), or a helper crashes, or
# wineboot hangs until the run's time is up. When then the program said
# nothing at all (no line of its own in either file), it never ran: the run
# is made again in a new session, three tries in all. (A client whose server
# went away ends with status 0, so the status tells nothing here.) Whatever
# the program said counts as it is.
wine_session_run() {
    local out=$1 err=$2 try pid hung
    shift 2
    for try in 1 2 3; do
        rm -f "$out" "$err"
        "$@" >"$out" 2>"$err" &
        pid=$!
        while ! ended "$pid"; do
            if grep -qF "wineserver crashed" "$err"; then
                kill "$pid" 2>/dev/null
                break
            fi
            sleep 0.5
        done
        wait "$pid"
        STATUS=$?
        hung=0
        [ "$STATUS" = 124 ] && ! wine_boot_ended && hung=1
        wine_wait
        [ ! -s "$out" ] && [ -z "$(tr -d '\r' <"$err" | wine_noise_filtered)" ] &&
            { [ "$hung" = 1 ] || grep -qE "wineserver crashed|uncaught target signal" "$err"; } || return 0
        note "Wine's start-up failed before the program ran (try $try): started again"
        stop_wine_prefix
    done
}
# Points the driver's record at $1 ("" for none); a record left set is cleared at exit.
RECORD_SET=""
set_record() {
    "$ROOT/sim/vkpdx/set-record-path.sh" "$FLASHLYN_WINE_PREFIX" "$1" || return 1
    [ -n "$RECORD_SET" ] || at_exit '[ "$RECORD_SET" = 0 ] || set_record "" 2>/dev/null'
    if [ -n "$1" ]; then RECORD_SET=1; else RECORD_SET=0; fi
}
# wine_com_link N PATH: COM port N of the prefix leads to PATH (a
# pseudo-terminal): its dosdevices entry, removed at exit at the latest.
wine_com_link() {
    mkdir -p "$WINEPREFIX/dosdevices"
    at_exit "wine_com_unlink $1"
    ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}
wine_com_unlink() { rm -f "$WINEPREFIX/dosdevices/com$1"; }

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
SCRIPT_PROBE=""
start_probe() {
    coproc PROBE { exec wine "$PROBE_EXE" 2>"$1"; }
    SCRIPT_PROBE=$PROBE_PID
    track "$SCRIPT_PROBE"
}
stop_probe() {
    [ -n "$SCRIPT_PROBE" ] || return 0
    [ -z "${PROBE[1]:-}" ] || { echo quit >&"${PROBE[1]}"; } 2>/dev/null
    end_pid "$SCRIPT_PROBE" 10
    SCRIPT_PROBE=""
}
asked=0
ask() { # ask FIELD... -> the answer in $reply (lines); false if none came
    local IFS=$'\t' line part pending="" limit=60
    case "$1" in wait-*) limit=$((limit + $2 / 1000)) ;; esac
    local deadline=$((SECONDS + limit))
    asked=$((asked + 1))
    reply=""
    # A probe that died (with its Wine session) takes its pipes with it.
    local to=${PROBE[1]:-} from=${PROBE[0]:-}
    [ -n "$to" ] && [ -n "$from" ] || return 1
    printf '%s\t%s\n' "$asked" "$*" >&"$to" || return 1
    while [ "$SECONDS" -lt "$deadline" ] && running "$SCRIPT_PROBE"; do
        # A read that times out keeps what it got of a line.
        if ! IFS= read -r -t 5 part 2>/dev/null <&"$from"; then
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
# caption_colour TITLE: the colour the screen shows in that window's caption,
# left of its buttons, as #RRGGBB in $colour.
colour=""
caption_colour() {
    local l t r b
    ask geometry "$1" || return 1
    read -r l t r b <<<"$(printf '%s' "$reply" | sed -n 's/^window //p')"
    [ -n "$b" ] || return 1
    colour=$(import -window root -crop "1x1+$((r - 60))+$((t + 8))" -depth 8 txt:- 2>/dev/null |
        awk 'NR == 2 { print $3 }')
    [ -n "$colour" ]
}
caption_is_not() { caption_colour "$1" && [ "$colour" != "$2" ]; }
# activate_caption TITLE: that window, in front, told to draw its caption
# active (the probe's "activate"); true once the screen shows the change.
activate_caption() {
    caption_colour "$1" || return 1
    local was=$colour
    ask activate "$1" && [ "$reply" = $'active\n' ] || return 1
    wait_until 10 caption_is_not "$1" "$was"
}
# wine_frames_drawn LOG: with no window manager nobody draws the windows'
# frames and captions: Wine then draws them itself, as Windows does, for
# Flashlyn.exe's windows, until the exit (other runs share the prefix and
# expect no change).
FRAMES_KEY='HKCU\Software\Wine\AppDefaults\Flashlyn.exe\X11 Driver'
wine_frames_drawn() {
    at_exit "timeout 120 wine reg delete \"\$FRAMES_KEY\" /v Decorated /f >>\"$1\" 2>&1"
    timeout 120 wine reg add "$FRAMES_KEY" /v Decorated /d N /f >>"$1" 2>&1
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
