#!/usr/bin/env bash
# run.sh BUILD_WIN32_DIR BUILD_NATIVE_DIR
#
# Whole downloads in Flashlyn.exe under Wine, pressed on the screen as the
# operator would (xdotool on a virtual X display of this script's own):
#   - through \\.\VKPDX\: the virtual driver's record goes to vk2200-sim on
#     a FIFO. Start Download, the button reads Stop, the status text names
#     the file, "Firmware downloading completed !", OK, the button reads
#     "Start downloading". The display's verdict is clean (entry command,
#     unlock text, the kept lines in order, each write in its own open / DTR
#     up / write / DTR down / close, every pause at least its minimum, no
#     write over 30 bytes) and its image holds exactly the kept records.
#   - Stop pressed during the erase wait: "power off and power on the
#     device,\nand then,  restart downloading !", and the display saw the
#     entry command and the unlock text only.
#   - a port name typed into the port box, COM5, which the prefix maps to a
#     pseudo-terminal: the same bytes arrive there, and the completion shows.
# The screen is read by tests/e2e/gui's flashlyn_gui_probe.exe. Closing line
# "download: N passed, M failed"; exit status 1 on failure.
#
# The prefix is <parent of BUILD_WIN32_DIR>/wine-prefix when it exists, else
# <parent of BUILD_WIN32_DIR>/download-prefix (made here, and its Wine
# session ended here); either is brought up to date by
# sim/vkpdx/make-prefix.sh. Logs, records and reports are kept in
# BUILD_WIN32_DIR/tests/e2e/download/run.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_WIN32_DIR BUILD_NATIVE_DIR" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
win="$(realpath -m "$1")"
native="$(realpath -m "$2")"
exe="$win/Flashlyn.exe"
probe="$win/tests/e2e/gui/flashlyn_gui_probe.exe"
sim="$native/sim/vk2200-sim"
simcheck="$root/tests/e2e/sim/simcheck.py"
work="$win/tests/e2e/download/run"
if [ -f "$(dirname "$win")/wine-prefix/system.reg" ]; then
    prefix="$(dirname "$win")/wine-prefix"
    own_prefix=0
else
    prefix="$(dirname "$win")/download-prefix"
    own_prefix=1
fi

MAIN='Update VK2200 Command Firmware       02-14-2012'
BOX='Flashlyn'
PORT='\\.\VKPDX\'
SET=E2E_V1.C1F
DONE_MSG='Firmware downloading completed !'
# The probe shows a line break as \x0A.
STOP_MSG='power off and power on the device,\x0Aand then,  restart downloading !'

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok - $*"; }
bad() { failed=$((failed + 1)); echo "FAIL - $*"; }
expect() { # expect NAME CONDITION-STATUS [DETAIL]
    if [ "$2" = 0 ]; then ok "$1"; else bad "$1${3:+: $3}"; fi
}
note() { echo "# $*"; }
now_ms() { date +%s%3N; }

xvfb_pid=""
probe_pid=""
app_pid=""
sim_pid=""
reader_pid=""
record_set=0
com_link=""
started=()
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null
    [ -n "$com_link" ] && rm -f "$com_link"
    [ "$record_set" = 1 ] && "$root/sim/vkpdx/set-record-path.sh" "$prefix" "" 2>/dev/null
    if [ -n "$probe_pid" ]; then
        { echo quit >&"${PROBE[1]}"; } 2>/dev/null
        sleep 1
        kill "$probe_pid" 2>/dev/null
    fi
    [ "$own_prefix" = 1 ] && [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
finish() {
    cleanup
    trap - EXIT
    local left=""
    for p in "${started[@]}"; do kill -0 "$p" 2>/dev/null && left+=" $p"; done
    [ -z "$left" ] || bad "processes left running:$left"
    echo "download: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}
trap finish EXIT

for f in "$exe" "$probe"; do
    [ -f "$f" ] || { bad "missing $f (build the win32-release preset first)"; exit; }
done
[ -x "$sim" ] || { bad "missing $sim (build the native-release preset first)"; exit; }
sys=""
for f in "$win/vkpdx/vkpdx.sys" "$win/sim/vkpdx/vkpdx.sys"; do
    [ -f "$f" ] && sys="$f" && break
done
[ -n "$sys" ] || { bad "missing vkpdx.sys in $win (build the win32-release preset first)"; exit; }
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    bad "Xvfb and xdotool are needed"
    exit
fi

rm -rf "$work"
mkdir -p "$work"
t_all=$(now_ms)

# --- display, prefix, probe ---------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
started+=("$xvfb_pid")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
    bad "Xvfb did not start (see $work/xvfb.log)"
    exit
fi
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
note "display $DISPLAY, prefix $prefix"

if ! "$root/sim/vkpdx/make-prefix.sh" "$prefix" "$sys" >"$work/make-prefix.log" 2>&1; then
    bad "make-prefix.sh failed (see $work/make-prefix.log)"
    exit
fi
eval "$("$root/sim/vkpdx/wine-env.sh" "$prefix")"

# The probe answers each command with some lines and a closing ". TAG".
coproc PROBE { exec wine "$probe" 2>"$work/probe.err"; }
probe_pid=$PROBE_PID # set by coproc
started+=("$probe_pid")
asked=0
ask() { # ask FIELD... -> the answer in $reply (lines); false if none came
    local IFS=$'\t' line part pending="" limit=60
    case "$1" in wait-*) limit=$((limit + $2 / 1000)) ;; esac
    local deadline=$((SECONDS + limit))
    asked=$((asked + 1))
    reply=""
    printf '%s\t%s\n' "$asked" "$*" >&"${PROBE[1]}" || return 1
    while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$probe_pid" 2>/dev/null; do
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
has() { case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac; }
# A left click in the middle of control $2 of window $1.
click() {
    ask centre "$1" "$2"
    # shellcheck disable=SC2086
    xdotool mousemove $reply click 1
}

# Under emulation the driver's host sometimes dies at a cold start: then
# the service is started again.
ask wait-device 45000 "$PORT"
for _ in 1 2 3; do
    [ "$reply" = $'present\n' ] && break
    note "the driver is not there yet: starting its service again"
    wine sc start vkpdx >>"$work/sc-start.log" 2>&1
    ask wait-device 45000 "$PORT"
done
[ "$reply" = $'present\n' ]
expect "the driver offers $PORT ($(($(now_ms) - t_all)) ms after the start)" $? "$reply"

# --- helpers --------------------------------------------------------------------
# Starts Flashlyn.exe in folder $1 and waits for its main window.
start_app() {
    local t0
    t0=$(now_ms)
    (cd "$1" && exec wine "$exe") >"$1.app.log" 2>&1 &
    app_pid=$!
    started+=("$app_pid")
    ask wait-visible 120000 "$MAIN"
    if [ "$reply" != $'visible\n' ]; then
        bad "the main window did not show ($reply)"
        return 1
    fi
    note "start to main window: $(($(now_ms) - t0)) ms"
}
# Waits up to $1 s for the program to end; its exit status in app_status.
wait_app() {
    local i
    app_status=""
    for ((i = 0; i < $1 * 10; i++)); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid"
            app_status=$?
            app_pid=""
            return 0
        fi
        sleep 0.1
    done
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
    return 1
}
# The Exit button ends the program.
exit_app() {
    click "$MAIN" 2
    wait_app 60
    expect "$1: Exit ends the program (status $app_status)" $?
}
# A folder holding the command set of the tests; its kept lines in $1.kept.
make_folder() {
    mkdir -p "$1"
    python3 "$here/make_set.py" "$1/$SET" "$1.kept"
}
# The display on the driver's record, a FIFO in folder $1; more options follow.
start_sim() {
    local dir=$1
    shift
    mkfifo "$dir/record.fifo"
    "$sim" --record "$dir/record.fifo" --report "$dir/report.json" --image "$dir/image.hex" \
        --trace "$dir/trace.txt" --quiet "$@" >"$dir/sim.log" 2>&1 &
    sim_pid=$!
    started+=("$sim_pid")
}
# Waits up to $1 s for the display to end by itself; its status in sim_status.
wait_sim() {
    local i
    for ((i = 0; i < $1 * 10; i++)); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid"
    sim_status=$?
    sim_pid=""
}
# Points the driver's record at $1 ("" for none).
set_record() {
    "$root/sim/vkpdx/set-record-path.sh" "$prefix" "$1" || return 1
    if [ -n "$1" ]; then record_set=1; else record_set=0; fi
}
report() { python3 "$simcheck" get "$1/report.json" "$2" 2>/dev/null; }
# Presses Start Download and waits for the message box; t_press is the press.
press_and_wait_box() {
    t_press=$(now_ms)
    click "$MAIN" 1002
    ask wait-text 30000 "$MAIN" 1002 Stop
    [ "$reply" = $'shown\n' ]
    expect "$1: the button reads Stop once the download runs" $? "$reply"
    ask wait-text 30000 "$MAIN" 1003 "Downloading firmware <$SET> ......"
    [ "$reply" = $'shown\n' ]
    expect "$1: after the erase wait the status text reads \"Downloading firmware <$SET> ......\"" $? "$reply"
    ask wait-visible 180000 "$BOX"
    [ "$reply" = $'visible\n' ]
}
# Reads the open message box: it says $2; OK closes it; then the window
# shows no status text or bar and the button reads "Start downloading".
read_box() {
    ask controls "$BOX"
    has "$reply" "text=$2"
    expect "$1: the box captioned \"$BOX\" says \"$2\"" $? "$reply"
    click "$BOX" 1
    ask wait-gone 30000 "$BOX"
    [ "$reply" = $'gone\n' ]
    expect "$1: OK closes the box" $? "$reply"
    ask controls "$MAIN"
    local button status bar
    button=$(control 1002)
    status=$(control 1003)
    bar=$(control 1004)
    has "$button" "text=Start downloading" && has "$status" "visible=0" && has "$bar" "visible=0"
    expect "$1: then the button reads \"Start downloading\", status text and bar hidden" $? \
        "$button | $status | $bar"
}

# --- a whole download through the driver -------------------------------------------
case_a() {
    local dir="$work/vkpdx" name="through $PORT"
    mkdir -p "$dir"
    make_folder "$dir/set"
    start_sim "$dir" --timeout 300 --idle 30
    start_app "$dir/set" || return
    set_record "$dir/record.fifo" || bad "$name: set-record-path.sh failed"
    if press_and_wait_box "$name"; then
        note "$name: press to completion message: $(($(now_ms) - t_press)) ms"
        read_box "$name" "$DONE_MSG"
    else
        bad "$name: no message box after the press ($reply)"
    fi
    exit_app "$name"
    wait_sim 30
    local kept lines writes
    kept=$(wc -l <"$dir/set.kept")
    writes=$(awk '{ n += int((length($0) + 1 + 29) / 30) } END { print n + 2 }' "$dir/set.kept")
    [ "$sim_status" = 0 ] && [ "$(report "$dir" verdict)" = clean ]
    expect "$name: the display's verdict is clean" $? \
        "status $sim_status, $(report "$dir" verdict): $(report "$dir" violations)"
    [ "$(report "$dir" entry_seen)$(report "$dir" unlock_match)$(report "$dir" eof_seen)" = truetruetrue ]
    expect "$name: entry command, matching unlock text and end-of-file record seen" $?
    lines=$(report "$dir" lines)
    [ "$lines" = "$kept" ] && [ "$(report "$dir" bad_checksums)" = 0 ]
    expect "$name: the display got the $kept kept lines, checksums good" $? "$lines lines"
    [ "$(report "$dir" writes)" = "$writes" ] && [ "$(report "$dir" write_cycles)" = "$writes" ] &&
        [ "$(report "$dir" opens)" = "$writes" ] && [ "$(report "$dir" largest_write)" -le 30 ]
    expect "$name: $writes writes of at most 30 bytes, each in an open of its own" $? \
        "writes $(report "$dir" writes), cycles $(report "$dir" write_cycles), opens $(report "$dir" opens), largest $(report "$dir" largest_write)"
    python3 "$simcheck" image-equal "$dir/set/$SET" "$dir/image.hex" >"$dir/image.diff"
    expect "$name: the display's image holds exactly the kept records" $? "$(cat "$dir/image.diff")"
    # Each write: DTR up before it, DTR down after it, then the close.
    awk '$2 != "open-refused" { s = s $2 " " } END { print s }' "$dir/trace.txt" >"$dir/events.txt"
    local cycle="open dtr-up write dtr-down close " want="" i
    for ((i = 0; i < writes; i++)); do want+=$cycle; done
    [ "$(cat "$dir/events.txt")" = "$want" ]
    expect "$name: the record is open, DTR up, write, DTR down, close for every write" $? \
        "$(head -c 300 "$dir/events.txt")"
    note "$name: shortest pauses $(report "$dir" pauses.entry_to_unlock.shortest_ms) ms after the entry" \
        "command, erase $(report "$dir" pauses.erase.shortest_ms) ms," \
        "$(report "$dir" pauses.after_line.shortest_ms) ms after a line," \
        "$(report "$dir" pauses.after_eighth_line.shortest_ms) ms after every eighth;" \
        "total $(report "$dir" total_ms) ms"
}

# --- Stop during the erase wait ----------------------------------------------------
case_b() {
    local dir="$work/stop" name="Stop during the erase wait"
    mkdir -p "$dir"
    make_folder "$dir/set"
    start_sim "$dir" --timeout 300 --idle 5
    start_app "$dir/set" || return
    set_record "$dir/record.fifo" || bad "$name: set-record-path.sh failed"
    ask centre "$MAIN" 1002
    local at=$reply
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    ask wait-text 30000 "$MAIN" 1002 Stop
    # At once: the erase wait lasts a second at least.
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    if [ "$reply" != $'shown\n' ]; then
        bad "$name: the button did not read Stop ($reply)"
    fi
    ask wait-visible 60000 "$BOX"
    if [ "$reply" = $'visible\n' ]; then
        read_box "$name" "$STOP_MSG"
    else
        bad "$name: no message box after Stop ($reply)"
    fi
    exit_app "$name"
    wait_sim 30
    local got
    got="$(report "$dir" entry_seen) $(report "$dir" unlock_match) $(report "$dir" writes)"
    got+=" $(report "$dir" lines) $(report "$dir" violations)"
    [ "$got" = "true true 2 0 []" ] && [ "$(report "$dir" phase)" = erasing ]
    expect "$name: the display got the entry command and the unlock text, nothing more" $? \
        "entry, unlock, writes, lines, violations: $got; $(report "$dir" phase)"
}

# --- a typed COM port -------------------------------------------------------------------
case_c() {
    local dir="$work/com5" name="typed port COM5"
    mkdir -p "$dir"
    make_folder "$dir/set"
    : >"$dir/got.bin"
    python3 "$root/tests/e2e/cli/pty_reader.py" "$dir/pty" "$dir/got.bin" &
    reader_pid=$!
    started+=("$reader_pid")
    for _ in $(seq 100); do [ -L "$dir/pty" ] && break; sleep 0.05; done
    com_link="$WINEPREFIX/dosdevices/com5"
    ln -sfn "$(readlink "$dir/pty")" "$com_link"
    start_app "$dir/set" || return
    click "$MAIN" 1000
    xdotool key Home shift+End
    xdotool type --delay 50 COM5
    ask controls "$MAIN"
    has "$(control 1000)" "text=COM5	"
    expect "$name: the port box shows the typed name" $? "$(control 1000)"
    if press_and_wait_box "$name"; then
        note "$name: press to completion message: $(($(now_ms) - t_press)) ms"
        read_box "$name" "$DONE_MSG"
    else
        bad "$name: no message box after the press ($reply)"
    fi
    exit_app "$name"
    rm -f "$com_link"
    com_link=""
    local want
    want=$(($(wc -c <"$dir/set.kept") + 25))
    for _ in $(seq 100); do [ "$(stat -c %s "$dir/got.bin")" -ge "$want" ] && break; sleep 0.1; done
    kill "$reader_pid" 2>/dev/null
    wait "$reader_pid" 2>/dev/null
    reader_pid=""
    python3 "$root/tests/e2e/cli/expect_bytes.py" "$win" "$dir/set.kept" "$dir/got.bin" 2>"$dir/bytes.diff"
    expect "$name: the pseudo-terminal got the entry command, the unlock text and the kept lines" $? \
        "$(cat "$dir/bytes.diff")"
}

t0=$(now_ms)
case_a
note "through the driver: $(($(now_ms) - t0)) ms"
t0=$(now_ms)
case_b
note "Stop: $(($(now_ms) - t0)) ms"
t0=$(now_ms)
case_c
note "COM5: $(($(now_ms) - t0)) ms"
set_record "" || bad "the record path could not be cleared"
note "all: $(($(now_ms) - t_all)) ms"
exit
