#!/usr/bin/env bash
# flashlyn-cli against vk2200-sim on a pseudo-terminal: a clean download whose
# rebuilt image equals the kept records, and every fault the display can be
# asked for, each with the program's message and exit status; a scripted host
# that breaks a rule is caught. No process is left behind.
# Usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test sim 2 "$@"

need native-release "$SIM" "$CLI"
make_tmp WORK
SIM_PIDS=()

# case_sim CASE [sim options...]: the display on CASE's port, in the background;
# it ends after IDLE quiet seconds (5).
case_sim() {
  local dir=$WORK/$1
  shift
  mkdir -p "$dir"
  rm -f "$dir/port"
  start_sim_link "$dir/port" "$dir/sim.txt" --report "$dir/report.json" --image "$dir/image.hex" \
    --timeout 60 --idle "${IDLE:-5}" "$@"
  local up=$?
  SIM_PIDS+=("$sim_pid")
  return "$up"
}
# run_cli CASE DIR SET: the download; output in CASE/cli.txt, status in CLI_STATUS.
run_cli() {
  timeout 120 "$CLI" --dir "$2" --port "$WORK/$1/port" --set "$3" >"$WORK/$1/cli.txt" 2>&1
  CLI_STATUS=$?
}
report() { "$HERE/simcheck.py" get "$WORK/$1/report.json" "$2" 2>/dev/null; }
said() { grep -qF "$2" "$WORK/$1/cli.txt"; }

# The samples, and a short set cut from the one with CR LF ends for the faults.
SETS=$WORK/sets
mkdir -p "$SETS"
cp "$ROOT"/samples/*.C1F "$SETS/"
SHORT=$WORK/short
mkdir -p "$SHORT"
{ head -n 25 "$ROOT/samples/KIOSK_V2.C1F"; printf ':00000001FF\r\n'; } >"$SHORT/SHORT_V1.C1F"

# A clean download: address records, short and long lines, CR LF line ends.
# On a pseudo-terminal the display stamps bytes when its thread gets to read
# them, which a busy two-core machine can delay by several milliseconds; the
# pauses themselves are checked exactly on the virtual clock of the unit
# tests and through the virtual driver's own stamps.
# The port of the clean case holds a link that an earlier run left behind,
# to a pseudo-terminal that is gone: the display replaces it.
STALE=/dev/pts/987654321
replaced() { [ -L "$1" ] && [ "$(readlink "$1")" != "$STALE" ]; }
mkdir -p "$WORK/clean"
ln -s "$STALE" "$WORK/clean/port"
start_sim "$WORK/clean/sim.txt" --link "$WORK/clean/port" --report "$WORK/clean/report.json" \
  --image "$WORK/clean/image.hex" --timeout 60 --idle 5
SIM_PIDS+=("$sim_pid")
if wait_until 10 replaced "$WORK/clean/port"; then
  run_cli clean "$SETS" KIOSK
  end_sim 70 # it ends by itself: it is bounded
  check "clean: flashlyn-cli completes (status $CLI_STATUS)" \
    test "$CLI_STATUS" = 0 -a "$(said clean 'Firmware downloading completed !' && echo y)" = y
  check "clean: the display's verdict is clean (status $sim_status)" \
    test "$sim_status" = 0 -a "$(report clean verdict)" = clean
  check "clean: entry command and unlock text seen, no write over 30 bytes" \
    test "$(report clean entry_seen)$(report clean unlock_match)" = truetrue \
    -a "$(report clean largest_write)" -le 30
  check "clean: the rebuilt image equals the kept records" \
    "$HERE/simcheck.py" image-equal "$SETS/KIOSK_V2.C1F" "$WORK/clean/image.hex"
  note "shortest pauses: $(report clean pauses.after_line.shortest_ms) ms after a line," \
    "$(report clean pauses.after_eighth_line.shortest_ms) ms after every eighth," \
    "erase $(report clean pauses.erase.shortest_ms) ms; merged reads $(report clean merged_reads)"
else
  bad "clean: the display did not start"
fi

# The link goes away after line 5: the next open fails.
if case_sim refuse --refuse-open-after 5; then
  run_cli refuse "$SHORT" SHORT
  end_sim 70
  check "refused open: status 5 and the port message (status $CLI_STATUS)" \
    test "$CLI_STATUS" = 5 -a "$(said refuse "Can't open the communication port" && echo y)" = y
  check "refused open: the display saw 5 lines and ended by itself" \
    test "$(report refuse lines)" = 5 -a "$(report refuse verdict)" = incomplete
  check "refused open: the one violation says where it stopped and why" \
    grep -qF '"what": "the download stopped after line 5, before the end-of-file record (refused the open after line 5)"' \
    "$WORK/refuse/report.json"
else
  bad "refused open: the display did not start"
fi

# The display takes nothing after line 5: the writer's time-out fires.
if case_sim stall --stop-reading-after 5; then
  run_cli stall "$SHORT" SHORT
  end_sim 70
  check "stopped reading: status 6 and the write message (status $CLI_STATUS)" \
    test "$CLI_STATUS" = 6 -a "$(said stall 'Data writing error!' && echo y)" = y
  check "stopped reading: the display ended by itself after line 5" \
    test "$(report stall lines)" = 5 -a "$sim_status" = 1
else
  bad "stopped reading: the display did not start"
fi

# An erase longer than the host waits: the first line comes during it.
if case_sim erase --erase-ms 1500; then
  run_cli erase "$SHORT" SHORT
  end_sim 70
  check "long erase: the display finds bytes during the erase (status $sim_status)" \
    test "$sim_status" = 1 -a "$(report erase verdict)" = fault \
    -a "$(grep -c 'erase wait' "$WORK/erase/report.json")" = 1
else
  bad "long erase: the display did not start"
fi

# A scripted host that writes every line in one piece is caught.
if case_sim whole; then
  "$HERE/writer.py" "$WORK/whole/port" "$SHORT/SHORT_V1.C1F" "$NATIVE/generated/unlock_text.h" \
    --whole-lines
  end_sim 70
  check "whole lines: the display finds writes over 30 bytes" \
    test "$sim_status" = 1 -a "$(report whole largest_write)" -gt 30 \
    -a "$(grep -c 'more than 30' "$WORK/whole/report.json")" -ge 1
else
  bad "whole lines: the display did not start"
fi

# A host that stops in the middle of a line: incomplete, and the report says
# which line was left half written.
if IDLE=2 case_sim half; then
  "$HERE/writer.py" "$WORK/half/port" "$SHORT/SHORT_V1.C1F" "$NATIVE/generated/unlock_text.h" \
    --stop-in 3
  end_sim 30
  check "half line: incomplete (status $sim_status) and named as such" \
    test "$sim_status" = 1 -a "$(report half verdict)" = incomplete \
    -a "$(report half violations.0.what)" = "line 3 stopped after 10 bytes, without its line feed (idle time-out)"
else
  bad "half line: the display did not start"
fi

# Set-up errors: status 2 at once, before the display listens, with the
# reason; what was at the paths is left as it was.
# setup_error NAME TEXT SIM-OPTIONS...
setup_error() {
  local name=$1 text=$2 t0 status
  shift 2
  t0=$(now_ms)
  timeout 30 "$SIM" "$@" --timeout 20 >"$WORK/setup.txt" 2>&1
  status=$?
  check "set-up error, $name: status 2 within 5 s (status $status, $(($(now_ms) - t0)) ms)" \
    test "$status" = 2 -a $(($(now_ms) - t0)) -lt 5000
  check "set-up error, $name: says \"$text\"" grep -qF -- "$text" "$WORK/setup.txt"
}
mkdir -p "$WORK/setup"
ln -s /dev/null "$WORK/setup/alias"
setup_error "a link the display did not make" "is a link to /dev/null, not one the display made" \
  --link "$WORK/setup/alias"
check "set-up error, a link the display did not make: left as it was" \
  test "$(readlink "$WORK/setup/alias")" = /dev/null
setup_error "an erase past the range" "--erase-ms takes a whole number of milliseconds" \
  --link "$WORK/setup/port" --erase-ms 9223372036854775807
setup_error "a record stream that is a folder" "is a folder, not a record stream" \
  --record "$WORK/setup"
setup_error "a report in a folder that does not exist" "cannot write $WORK/setup/none/report.json" \
  --link "$WORK/setup/port" --report "$WORK/setup/none/report.json"
# The image is found unwritable before anything runs; the report opened
# just before it is not left behind empty.
setup_error "an image path that is a folder" "cannot write $WORK/setup: Is a directory" \
  --record "$WORK/setup/record" --report "$WORK/setup/report.json" --image "$WORK/setup"
check "set-up error, an image path that is a folder: no report, no FIFO left" \
  test ! -e "$WORK/setup/report.json" -a ! -e "$WORK/setup/record"

check "no display left running" test -z "$(for p in "${SIM_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && echo "$p"; done)"
check "no link left behind" test -z "$(find "$WORK" -maxdepth 2 -name port)"
exit
