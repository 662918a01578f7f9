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
#   - COM8 typed, and pointed at another pseudo-terminal once the first has
#     the entry command and the unlock text: "Can't open the communication
#     port", the second terminal gets nothing, the first the lead-in alone.
# The screen is read by tests/e2e/gui's flashlyn_gui_probe.exe. Closing line
# "download: N passed, M failed"; exit status 1 on failure.
# Each case is pressed through in a fixture that keeps what the screen
# answered at each step; the case's checks after it read those answers and
# the files the display left.
#
# The prefix is $FLASHLYN_WINE_PREFIX (tools/plumbing.sh), brought up to date
# by tools/wine/make-prefix.sh; when this script made it, it also ends its
# Wine session. Logs, records and reports are kept in
# BUILD_WIN32_DIR/tests/e2e/download/run.
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034,SC2317
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test download 2 "$@"
simcheck="$ROOT/tests/e2e/sim/simcheck.py"
work="$WIN/tests/e2e/download/run"

SET=E2E_V1.C1F
DONE_MSG='Firmware downloading completed !'
# The probe shows a line break as \x0A.
STOP_MSG='power off and power on the device,\x0Aand then,  restart downloading !'
# The probe's answers to its waits.
SHOWN=$'shown\n'
GONE=$'gone\n'
VISIBLE=$'visible\n'

need win32-release "$FLASHLYN_EXE" "$PROBE_EXE" "$VKPDX_SYS"
need native-release "$SIM"

rm -rf "$work"
mkdir -p "$work"
t_all=$(now_ms)
screen_session "$work" || exit

# --- the steps of the fixtures, each answer kept ----------------------------------------
# shellcheck disable=SC2154 # reply: the probe's answer
# show_app FOLDER: Flashlyn.exe started in FOLDER, and the wait for its main
# window: APP_SHOWN 0 once it showed, the probe's answer in APP_REPLY.
show_app() {
    local t0
    t0=$(now_ms)
    start_app "$1" "$1.app.log"
    wait_window "$MAIN"
    APP_SHOWN=$? APP_REPLY=$reply
    [ "$APP_SHOWN" = 0 ] || return 1
    note "start to main window: $(($(now_ms) - t0)) ms"
}
# press_start: Start Download pressed (at t_press), the button's text in
# STOP_REPLY once it should read Stop, the status text's in TEXT_REPLY after
# the erase wait, and the wait for the message box (BOX_UP 0 once it showed).
press_start() {
    t_press=$(now_ms)
    click "$MAIN" 1002
    ask wait-text 30000 "$MAIN" 1002 Stop
    STOP_REPLY=$reply
    ask wait-text 30000 "$MAIN" 1003 "Downloading firmware <$SET> ......"
    TEXT_REPLY=$reply
    wait_window "$BOX"
    BOX_UP=$? BOX_REPLY=$reply
}
# answer_box: the open message box's controls in BOX_CONTROLS, OK pressed,
# the wait for its close in GONE_REPLY, then the main window's button,
# status text and bar in BUTTON, STATUS_TEXT and BAR.
answer_box() {
    ask controls "$BOX"
    BOX_CONTROLS=$reply
    click "$BOX" 1
    ask wait-gone 30000 "$BOX"
    GONE_REPLY=$reply
    ask controls "$MAIN"
    BUTTON=$(control 1002)
    STATUS_TEXT=$(control 1003)
    BAR=$(control 1004)
}
# exit_app: the Exit button pressed; EXITED 0 once the program ended (its
# status in app_status).
exit_app() {
    click "$MAIN" 2
    wait_app 60
    EXITED=$?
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
# record_case DIR IDLE: the command set in folder DIR/set, the display on
# the driver's record (idle for IDLE s at most), the program's main window
# (false if it never showed), then the driver's record pointed at the
# display (RECORD_POINTED 0 once it was).
record_case() {
    local dir=$1
    mkdir -p "$dir"
    make_folder "$dir/set"
    record_sim "$dir" --timeout 300 --idle "$2"
    show_app "$dir/set" || return 1
    set_record "$dir/record.fifo"
    RECORD_POINTED=$?
}

# --- the checks of the steps --------------------------------------------------------------
expect_window() { # NAME
    expect "$1: the main window shows" '
        echo "$APP_REPLY"
        [ "$APP_SHOWN" = 0 ]'
}
expect_record_pointed() { # NAME
    expect "$1: set-record-path.sh points the driver's record at the display" '[ "$RECORD_POINTED" = 0 ]'
}
expect_press() { # NAME
    expect "$1: the button reads Stop once the download runs" '
        echo "$STOP_REPLY"
        [ "$STOP_REPLY" = "$SHOWN" ]'
    expect "$1: after the erase wait the status text reads \"Downloading firmware <$SET> ......\"" '
        echo "$TEXT_REPLY"
        [ "$TEXT_REPLY" = "$SHOWN" ]'
}
# expect_box NAME TEXT: the box said TEXT; OK closed it; then the window
# showed no status text or bar and the button read "Start downloading".
expect_box() {
    BOX_SAYS=$2
    expect "$1: the box captioned \"$BOX\" says \"$2\"" '
        echo "$BOX_CONTROLS"
        has "$BOX_CONTROLS" "text=$BOX_SAYS"'
    expect "$1: OK closes the box" '
        echo "$GONE_REPLY"
        [ "$GONE_REPLY" = "$GONE" ]'
    expect "$1: then the button reads \"Start downloading\", status text and bar hidden" '
        echo "$BUTTON | $STATUS_TEXT | $BAR"
        has "$BUTTON" "text=Start downloading" && has "$STATUS_TEXT" "visible=0" && has "$BAR" "visible=0"'
}
# shellcheck disable=SC2154 # app_status: wait_app's
# expect_box_then_exit NAME WHEN MESSAGE: a message box shows after WHEN,
# says MESSAGE and closes on OK, the window is at rest again, and Exit ends
# the program.
expect_box_then_exit() {
    expect "$1: a message box after $2" '
        echo "$BOX_REPLY"
        [ "$BOX_UP" = 0 ]'
    [ "$BOX_UP" != 0 ] || expect_box "$1" "$3"
    expect_exit "$1"
}
expect_exit() { # NAME
    expect "$1: Exit ends the program (status $app_status)" '[ "$EXITED" = 0 ]'
}

# --- a whole download through the driver -------------------------------------------
# fixture_download_through_driver: the download pressed through to its end
# and the program ended; the display ended, its files in A_DIR; the kept
# lines in KEPT, the writes they take in WRITES.
A_DIR="$work/vkpdx" A="through $PORT"
fixture_download_through_driver() {
    record_case "$A_DIR" 30 || return
    press_start
    if [ "$BOX_UP" = 0 ]; then
        note "$A: press to completion message: $(($(now_ms) - t_press)) ms"
        answer_box
    fi
    exit_app
    end_sim 30
    KEPT=$(wc -l <"$A_DIR/set.kept")
    WRITES=$(awk '{ n += int((length($0) + 1 + 29) / 30) } END { print n + 2 }' "$A_DIR/set.kept")
}
# trace_events DIR: the record's events in the display's trace, but the
# refused opens, on one line.
trace_events() { awk '$2 != "open-refused" { s = s $2 " " } END { print s }' "$1/trace.txt"; }
# cycles N: N write cycles as trace_events shows them.
cycles() {
    local want="" i
    for ((i = 0; i < $1; i++)); do want+="open dtr-up write dtr-down close "; done
    printf '%s\n' "$want"
}
t0=$(now_ms)
fixture_download_through_driver
expect_window "$A"
if [ "$APP_SHOWN" = 0 ]; then
    expect_record_pointed "$A"
    expect_press "$A"
    expect_box_then_exit "$A" "the press" "$DONE_MSG"
    expect "$A: the display's verdict is clean" '
        echo "status $sim_status, $(report "$A_DIR" verdict): $(report "$A_DIR" violations)"
        [ "$sim_status" = 0 ] && [ "$(report "$A_DIR" verdict)" = clean ]'
    expect "$A: entry command, matching unlock text and end-of-file record seen" '
        [ "$(report "$A_DIR" entry_seen)$(report "$A_DIR" unlock_match)$(report "$A_DIR" eof_seen)" = truetruetrue ]'
    expect "$A: the display got the $KEPT kept lines, checksums good" '
        echo "$(report "$A_DIR" lines) lines, $(report "$A_DIR" bad_checksums) bad checksums"
        [ "$(report "$A_DIR" lines)" = "$KEPT" ] && [ "$(report "$A_DIR" bad_checksums)" = 0 ]'
    expect "$A: $WRITES writes of at most 30 bytes, each in an open of its own" '
        echo "writes $(report "$A_DIR" writes), cycles $(report "$A_DIR" write_cycles), opens $(report "$A_DIR" opens), largest $(report "$A_DIR" largest_write)"
        [ "$(report "$A_DIR" writes)" = "$WRITES" ] && [ "$(report "$A_DIR" write_cycles)" = "$WRITES" ] &&
            [ "$(report "$A_DIR" opens)" = "$WRITES" ] && [ "$(report "$A_DIR" largest_write)" -le 30 ]'
    expect "$A: the display's image holds exactly the kept records" '
        python3 "$simcheck" image-equal "$A_DIR/set/$SET" "$A_DIR/image.hex" | tee "$A_DIR/image.diff"'
    # Each write: DTR up before it, DTR down after it, then the close.
    expect "$A: the record is open, DTR up, write, DTR down, close for every write" '
        trace_events "$A_DIR" >"$A_DIR/events.txt"
        head -c 300 "$A_DIR/events.txt"
        [ "$(cat "$A_DIR/events.txt")" = "$(cycles "$WRITES")" ]'
    note "$A: shortest pauses $(report "$A_DIR" pauses.entry_to_unlock.shortest_ms) ms after the entry" \
        "command, erase $(report "$A_DIR" pauses.erase.shortest_ms) ms," \
        "$(report "$A_DIR" pauses.after_line.shortest_ms) ms after a line," \
        "$(report "$A_DIR" pauses.after_eighth_line.shortest_ms) ms after every eighth;" \
        "total $(report "$A_DIR" total_ms) ms"
fi
note "through the driver: $(($(now_ms) - t0)) ms"

# --- Stop during the erase wait ----------------------------------------------------
# fixture_stop_during_erase: Start Download, then Stop as soon as the button
# reads it (the button's answer in STOP_REPLY), the wait for the message box
# (BOX_UP), its answer, Exit; the display ended, its files in B_DIR.
B_DIR="$work/stop" B="Stop during the erase wait"
fixture_stop_during_erase() {
    record_case "$B_DIR" 5 || return
    ask centre "$MAIN" 1002
    local at=$reply
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    ask wait-text 30000 "$MAIN" 1002 Stop
    STOP_REPLY=$reply
    # At once: the erase wait lasts a second at least.
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    ask wait-visible 60000 "$BOX"
    BOX_REPLY=$reply
    [ "$BOX_REPLY" = "$VISIBLE" ]
    BOX_UP=$?
    [ "$BOX_UP" != 0 ] || answer_box
    exit_app
    end_sim 30
}
t0=$(now_ms)
fixture_stop_during_erase
expect_window "$B"
if [ "$APP_SHOWN" = 0 ]; then
    expect_record_pointed "$B"
    expect "$B: the button reads Stop once the download runs" '
        echo "$STOP_REPLY"
        [ "$STOP_REPLY" = "$SHOWN" ]'
    expect_box_then_exit "$B" "Stop" "$STOP_MSG"
    expect "$B: the display got the entry command and the unlock text, nothing more" '
        got="$(report "$B_DIR" entry_seen) $(report "$B_DIR" unlock_match) $(report "$B_DIR" writes)"
        got+=" $(report "$B_DIR" lines) $(report "$B_DIR" verdict) $(report "$B_DIR" violations.0.kind)"
        echo "entry, unlock, writes, lines, verdict, kind of the one violation: $got; $(report "$B_DIR" phase)"
        [ "$got" = "true true 2 0 incomplete incomplete" ] && [ "$(report "$B_DIR" phase)" = erasing ] &&
            [ -z "$(report "$B_DIR" violations.1)" ]'
fi
note "Stop: $(($(now_ms) - t0)) ms"

# --- a typed COM port -------------------------------------------------------------------
# fixture_typed_port: COM5 of the prefix leads to a pseudo-terminal whose
# bytes go to C_DIR/got.bin; COM5 typed into the port box (the box's control
# line in PORT_BOX), the download pressed through to its end, Exit; then
# the link removed and the reader ended once the bytes are in.
C_DIR="$work/com5" C="typed port COM5"
TYPED=$'text=COM5\t'
fixture_typed_port() {
    mkdir -p "$C_DIR"
    make_folder "$C_DIR/set"
    start_reader "$C_DIR/pty" "$C_DIR/got.bin"
    wine_com_link 5 "$pty_port"
    show_app "$C_DIR/set" || return
    click "$MAIN" 1000
    xdotool key Home shift+End
    xdotool type --delay 50 COM5
    ask controls "$MAIN"
    PORT_BOX=$(control 1000)
    press_start
    if [ "$BOX_UP" = 0 ]; then
        note "$C: press to completion message: $(($(now_ms) - t_press)) ms"
        answer_box
    fi
    exit_app
    wine_com_unlink 5
    wait_until 10 has_bytes "$C_DIR/got.bin" $(($(wc -c <"$C_DIR/set.kept") + 25))
    stop_reader
}
t0=$(now_ms)
fixture_typed_port
expect_window "$C"
if [ "$APP_SHOWN" = 0 ]; then
    expect "$C: the port box shows the typed name" '
        echo "$PORT_BOX"
        has "$PORT_BOX" "$TYPED"'
    expect_press "$C"
    expect_box_then_exit "$C" "the press" "$DONE_MSG"
    expect "$C: the pseudo-terminal got the entry command, the unlock text and the kept lines" '
        python3 "$ROOT/tests/e2e/cli/expect_bytes.py" "$WIN" "$C_DIR/set.kept" "$C_DIR/got.bin" 2>"$C_DIR/bytes.diff"
        rc=$?
        cat "$C_DIR/bytes.diff"
        [ "$rc" = 0 ]'
fi
note "COM5: $(($(now_ms) - t0)) ms"

# --- a typed COM port repointed in the erase wait ---------------------------------------
# Each write opens the port by name again. COM8 leads to pseudo-terminal A,
# whose reader points COM8 at terminal B in one rename as soon as A has the
# entry command and the unlock text: the first line's open then finds
# another device there, and the download ends as a port that did not open.
# fixture_typed_port_repointed: COM8 typed into the port box (its control
# line in REPOINTED_BOX), the download pressed through to its message box,
# OK, Exit; what COM8 led to at the end in REPOINTED_TO; then the link
# removed and both readers ended, their bytes in D_DIR/got-a.bin and
# D_DIR/got-b.bin, what A's reader did in D_DIR/repoint.log.
D_DIR="$work/com8-repointed" D="typed port COM8 repointed in the erase wait"
OPEN_MSG="Can't open the communication port"
TYPED_COM8=$'text=COM8\t'
# The entry command's 7 bytes and the build's unlock text.
LEAD_IN=$((7 + $(sed -n 's/.*kUnlockText\[\([0-9]*\)\].*/\1/p' "$WIN/generated/unlock_text.h")))
fixture_typed_port_repointed() {
    local reader_a reader_b com8=$WINEPREFIX/dosdevices/com8
    mkdir -p "$D_DIR"
    make_folder "$D_DIR/set"
    : >"$D_DIR/none.kept" # no lines: the lead-in alone
    start_reader "$D_DIR/pty-b" "$D_DIR/got-b.bin"
    reader_b=$reader_pid PTY_B=$pty_port
    : >"$D_DIR/got-a.bin"
    python3 "$HERE/repointing_reader.py" "$D_DIR/pty-a" "$D_DIR/got-a.bin" "$LEAD_IN" "$com8" "$PTY_B" \
        >"$D_DIR/repoint.log" 2>&1 &
    reader_a=$!
    track "$reader_a"
    wait_until 10 test -L "$D_DIR/pty-a"
    wine_com_link 8 "$(readlink "$D_DIR/pty-a")"
    if show_app "$D_DIR/set"; then
        click "$MAIN" 1000
        xdotool key Home shift+End
        xdotool type --delay 50 COM8
        ask controls "$MAIN"
        REPOINTED_BOX=$(control 1000)
        press_start
        [ "$BOX_UP" != 0 ] || answer_box
        exit_app
    else
        wait_app 0
    fi
    REPOINTED_TO=$(readlink "$com8")
    wine_com_unlink 8
    rm -f "$com8.next"
    end_pid "$reader_a"
    end_pid "$reader_b"
    reader_pid=""
}
t0=$(now_ms)
fixture_typed_port_repointed
expect_window "$D"
if [ "$APP_SHOWN" = 0 ]; then
    repointed_said() {
        echo "reader A: $(cat "$D_DIR/repoint.log"); COM8 led to ${REPOINTED_TO:-nothing} at the end, B is $PTY_B"
        echo "A got $(stat -c %s "$D_DIR/got-a.bin") bytes, B $(stat -c %s "$D_DIR/got-b.bin"); the lead-in is $LEAD_IN"
    }
    expect "$D: the port box shows the typed name" '
        echo "$REPOINTED_BOX"
        has "$REPOINTED_BOX" "$TYPED_COM8"'
    expect_press "$D"
    expect "$D: COM8 was pointed at terminal B once A had the lead-in" '
        repointed_said
        [ "$(cat "$D_DIR/repoint.log")" = "repointed after $LEAD_IN bytes" ] && [ "$REPOINTED_TO" = "$PTY_B" ]'
    expect_box_then_exit "$D" "the press" "$OPEN_MSG"
    expect "$D: terminal B got no byte" '
        repointed_said
        [ "$(stat -c %s "$D_DIR/got-b.bin")" = 0 ]'
    expect "$D: terminal A got the entry command and the unlock text, nothing more" '
        repointed_said
        python3 "$ROOT/tests/e2e/cli/expect_bytes.py" "$WIN" "$D_DIR/none.kept" "$D_DIR/got-a.bin"'
fi
note "COM8 repointed: $(($(now_ms) - t0)) ms"

set_record ""
CLEARED=$?
expect "the driver's record path is cleared at the end" '[ "$CLEARED" = 0 ]'
note "all: $(($(now_ms) - t_all)) ms"
exit
