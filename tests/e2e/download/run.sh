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
# The prefix is $FLASHLYN_WINE_PREFIX (tools/plumbing.sh), brought up to date
# by sim/vkpdx/make-prefix.sh; when this script made it, it also ends its
# Wine session. Logs, records and reports are kept in
# BUILD_WIN32_DIR/tests/e2e/download/run.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test download 2 "$@"
simcheck="$ROOT/tests/e2e/sim/simcheck.py"
work="$WIN/tests/e2e/download/run"

SET=E2E_V1.C1F
DONE_MSG='Firmware downloading completed !'
# The probe shows a line break as \x0A.
STOP_MSG='power off and power on the device,\x0Aand then,  restart downloading !'

need win32-release "$FLASHLYN_EXE" "$PROBE_EXE" "$VKPDX_SYS"
need native-release "$SIM"

rm -rf "$work"
mkdir -p "$work"
t_all=$(now_ms)
screen_session "$work" || exit

# --- helpers --------------------------------------------------------------------
# Starts Flashlyn.exe in folder $1 and waits for its main window.
show_app() {
    local t0
    t0=$(now_ms)
    start_app "$1" "$1.app.log"
    if ! wait_window "$MAIN"; then
        bad "the main window did not show ($reply)"
        return 1
    fi
    note "start to main window: $(($(now_ms) - t0)) ms"
}
# The Exit button ends the program.
exit_app() {
    click "$MAIN" 2
    wait_app 60
    verdict "$1: Exit ends the program (status $app_status)" $?
}
# A folder holding the command set of the tests; its kept lines in $1.kept.
make_folder() {
    mkdir -p "$1"
    python3 "$HERE/make_set.py" "$1/$SET" "$1.kept"
}
# The display on the driver's record, a FIFO in folder $1; more options follow.
record_sim() {
    local dir=$1
    shift
    mkfifo "$dir/record.fifo"
    start_sim "$dir/sim.log" --record "$dir/record.fifo" --report "$dir/report.json" --image "$dir/image.hex" \
        --trace "$dir/trace.txt" --quiet "$@"
}
report() { python3 "$simcheck" get "$1/report.json" "$2" 2>/dev/null; }
# Presses Start Download and waits for the message box; t_press is the press.
press_and_wait_box() {
    t_press=$(now_ms)
    click "$MAIN" 1002
    ask wait-text 30000 "$MAIN" 1002 Stop
    [ "$reply" = $'shown\n' ]
    verdict "$1: the button reads Stop once the download runs" $? "$reply"
    ask wait-text 30000 "$MAIN" 1003 "Downloading firmware <$SET> ......"
    [ "$reply" = $'shown\n' ]
    verdict "$1: after the erase wait the status text reads \"Downloading firmware <$SET> ......\"" $? "$reply"
    wait_window "$BOX"
}
# Reads the open message box: it says $2; OK closes it; then the window
# shows no status text or bar and the button reads "Start downloading".
read_box() {
    ask controls "$BOX"
    has "$reply" "text=$2"
    verdict "$1: the box captioned \"$BOX\" says \"$2\"" $? "$reply"
    click "$BOX" 1
    ask wait-gone 30000 "$BOX"
    [ "$reply" = $'gone\n' ]
    verdict "$1: OK closes the box" $? "$reply"
    ask controls "$MAIN"
    local button status bar
    button=$(control 1002)
    status=$(control 1003)
    bar=$(control 1004)
    has "$button" "text=Start downloading" && has "$status" "visible=0" && has "$bar" "visible=0"
    verdict "$1: then the button reads \"Start downloading\", status text and bar hidden" $? \
        "$button | $status | $bar"
}

# A download to its end: the press, the completion message, OK.
download_completes() {
    if press_and_wait_box "$1"; then
        note "$1: press to completion message: $(($(now_ms) - t_press)) ms"
        read_box "$1" "$DONE_MSG"
    else
        bad "$1: no message box after the press ($reply)"
    fi
}
# The command set in folder $1/set, the display on the driver's record
# (idle for $3 s at most), the program's main window; false if it never showed.
record_case() {
    local dir=$1 name=$2
    mkdir -p "$dir"
    make_folder "$dir/set"
    record_sim "$dir" --timeout 300 --idle "$3"
    show_app "$dir/set" || return 1
    set_record "$dir/record.fifo" || bad "$name: set-record-path.sh failed"
}

# --- a whole download through the driver -------------------------------------------
case_a() {
    local dir="$work/vkpdx" name="through $PORT"
    record_case "$dir" "$name" 30 || return
    download_completes "$name"
    exit_app "$name"
    end_sim 30
    local kept lines writes
    kept=$(wc -l <"$dir/set.kept")
    writes=$(awk '{ n += int((length($0) + 1 + 29) / 30) } END { print n + 2 }' "$dir/set.kept")
    [ "$sim_status" = 0 ] && [ "$(report "$dir" verdict)" = clean ]
    verdict "$name: the display's verdict is clean" $? \
        "status $sim_status, $(report "$dir" verdict): $(report "$dir" violations)"
    [ "$(report "$dir" entry_seen)$(report "$dir" unlock_match)$(report "$dir" eof_seen)" = truetruetrue ]
    verdict "$name: entry command, matching unlock text and end-of-file record seen" $?
    lines=$(report "$dir" lines)
    [ "$lines" = "$kept" ] && [ "$(report "$dir" bad_checksums)" = 0 ]
    verdict "$name: the display got the $kept kept lines, checksums good" $? "$lines lines"
    [ "$(report "$dir" writes)" = "$writes" ] && [ "$(report "$dir" write_cycles)" = "$writes" ] &&
        [ "$(report "$dir" opens)" = "$writes" ] && [ "$(report "$dir" largest_write)" -le 30 ]
    verdict "$name: $writes writes of at most 30 bytes, each in an open of its own" $? \
        "writes $(report "$dir" writes), cycles $(report "$dir" write_cycles), opens $(report "$dir" opens), largest $(report "$dir" largest_write)"
    python3 "$simcheck" image-equal "$dir/set/$SET" "$dir/image.hex" >"$dir/image.diff"
    verdict "$name: the display's image holds exactly the kept records" $? "$(cat "$dir/image.diff")"
    # Each write: DTR up before it, DTR down after it, then the close.
    awk '$2 != "open-refused" { s = s $2 " " } END { print s }' "$dir/trace.txt" >"$dir/events.txt"
    local cycle="open dtr-up write dtr-down close " want="" i
    for ((i = 0; i < writes; i++)); do want+=$cycle; done
    [ "$(cat "$dir/events.txt")" = "$want" ]
    verdict "$name: the record is open, DTR up, write, DTR down, close for every write" $? \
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
    record_case "$dir" "$name" 5 || return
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
    end_sim 30
    local got
    got="$(report "$dir" entry_seen) $(report "$dir" unlock_match) $(report "$dir" writes)"
    got+=" $(report "$dir" lines) $(report "$dir" verdict) $(report "$dir" violations.0.kind)"
    [ "$got" = "true true 2 0 incomplete incomplete" ] && [ "$(report "$dir" phase)" = erasing ] &&
        [ -z "$(report "$dir" violations.1)" ]
    verdict "$name: the display got the entry command and the unlock text, nothing more" $? \
        "entry, unlock, writes, lines, verdict, kind of the one violation: $got; $(report "$dir" phase)"
}

# --- a typed COM port -------------------------------------------------------------------
case_c() {
    local dir="$work/com5" name="typed port COM5"
    mkdir -p "$dir"
    make_folder "$dir/set"
    start_reader "$dir/pty" "$dir/got.bin"
    wine_com_link 5 "$pty_port"
    show_app "$dir/set" || return
    click "$MAIN" 1000
    xdotool key Home shift+End
    xdotool type --delay 50 COM5
    ask controls "$MAIN"
    has "$(control 1000)" "text=COM5	"
    verdict "$name: the port box shows the typed name" $? "$(control 1000)"
    download_completes "$name"
    exit_app "$name"
    wine_com_unlink 5
    local want
    want=$(($(wc -c <"$dir/set.kept") + 25))
    wait_until 10 has_bytes "$dir/got.bin" "$want"
    stop_reader
    python3 "$ROOT/tests/e2e/cli/expect_bytes.py" "$WIN" "$dir/set.kept" "$dir/got.bin" 2>"$dir/bytes.diff"
    verdict "$name: the pseudo-terminal got the entry command, the unlock text and the kept lines" $? \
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
