#!/usr/bin/env bash
# flashlyn-cli against vk2200-sim on a pseudo-terminal: a clean download whose
# rebuilt image equals the kept records, and every fault the display can be
# asked for, each with the program's message and exit status; a scripted host
# that breaks a rule is caught. Timing: a pause 5 ms short on the pseudo-
# terminal, and 2 ms short on the driver's record stream, is a fault every
# time; with both cores kept busy, demo downloads of the program are never
# called a fault. Bad input is a set-up error. No process is left behind.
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
  # The summary line of flashlyn-cli proves the image without a read-back.
  CLI_CRC=$(sed -n 's/^flashlyn-cli: completed KIOSK_V2.C1F: .*, image CRC-32 \([0-9A-F]\{8\}\)$/\1/p' "$WORK/clean/cli.txt")
  SIM_CRC=$(report clean image.crc32 | tr a-f A-F)
  check "clean: flashlyn-cli's summary CRC-32 ($CLI_CRC) is the display's ($SIM_CRC)" \
    test -n "$CLI_CRC" -a "$CLI_CRC" = "$SIM_CRC"
  note "shortest pauses: $(report clean pauses.after_line.shortest_ms) ms after a line," \
    "$(report clean pauses.after_eighth_line.shortest_ms) ms after every eighth," \
    "erase $(report clean pauses.erase.shortest_ms) ms; timing $(report clean timing.summary)" \
    "$(report clean timing.note)"
else
  bad "clean: the display did not start"
fi

# The link goes away after line 5: the next open fails. The display is
# lost after its erase began: status 7, not that of a port that never opened.
if case_sim refuse --refuse-open-after 5; then
  run_cli refuse "$SHORT" SHORT
  end_sim 70
  check "refused open: status 7 and the port message (status $CLI_STATUS)" \
    test "$CLI_STATUS" = 7 -a "$(said refuse "Can't open the communication port" && echo y)" = y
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
  # The pseudo-terminal takes a line or two more before the writes time out.
  check "stopped reading: flashlyn-cli names the line whose write failed" \
    said stall "flashlyn-cli: SHORT_V1.C1F: the write failed at line "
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

# Timing on the pseudo-terminal: the tests' own host makes the pause after
# line 3 last 25 ms instead of 30 (at a real-time priority where it may, so
# that it does not oversleep; a run where it did anyway, by its own clock,
# proves nothing and is tried again). On a quiet machine the display's stamps
# are good to about a millisecond, so the pause is a fault, every time.
RT=()
chrt -f 10 true 2>/dev/null && RT=(chrt -f 10)
SHORTS=0
for attempt in 1 2 3 4 5 6; do
  [ "$SHORTS" -lt 3 ] || break
  if ! IDLE=2 case_sim "short-$attempt"; then
    bad "one pause 5 ms short, attempt $attempt: the display did not start"
    break
  fi
  "${RT[@]}" "$HERE/writer.py" "$WORK/short-$attempt/port" "$SHORT/SHORT_V1.C1F" \
    "$NATIVE/generated/unlock_text.h" --pause-after 3 25 --own-pause "$WORK/short-$attempt/own"
  end_sim 30
  own=$(cat "$WORK/short-$attempt/own" 2>/dev/null)
  if ! awk -v ms="${own:-99}" 'BEGIN { exit !(ms <= 26) }'; then
    note "attempt $attempt: the host's pause lasted ${own:-?} ms by its own clock; tried again"
    continue
  fi
  SHORTS=$((SHORTS + 1))
  what="one pause 5 ms short ($own ms by the host's clock), run $SHORTS: a fault at line 3"
  what+=" (status $sim_status; $(report "short-$attempt" violations.0.what);"
  what+=" timing $(report "short-$attempt" timing.summary))"
  check "$what" \
    test "$sim_status" = 1 -a "$(report "short-$attempt" verdict)" = fault \
    -a "$(report "short-$attempt" violations.0.line)" = 3 \
    -a "$(report "short-$attempt" violations.1)" = "" \
    -a "$(grep -c '"what": "the pause after line 3 was ' "$WORK/short-$attempt/report.json")" = 1
done
check "one pause 5 ms short: three runs where the host kept it ($SHORTS)" test "$SHORTS" = 3

# Timing on the driver's record stream, which stamps every write itself: the
# same download written as the driver records it, every pause kept, is clean
# and exact; with the pause after line 3 2 ms short, a fault.
# record_case CASE [record_writer.py options...]: the display's status in sim_status.
record_case() {
  local dir=$WORK/$1
  shift
  mkdir -p "$dir"
  "$HERE/record_writer.py" "$dir/record.bin" "$SHORT/SHORT_V1.C1F" \
    "$NATIVE/generated/unlock_text.h" "$@"
  timeout 60 "$SIM" --record "$dir/record.bin" --report "$dir/report.json" --idle 0.5 \
    --timeout 30 --quiet
  sim_status=$?
}
record_case record-kept
check "record stream, every pause kept: clean, timing exact (status $sim_status)" \
  test "$sim_status" = 0 -a "$(report record-kept verdict)" = clean \
  -a "$(report record-kept timing.summary)" = "exact, from the driver's stamps"
record_case record-short --pause-after 3 28
check "record stream, one pause 2 ms short: a fault at line 3 (status $sim_status)" \
  test "$sim_status" = 1 -a "$(report record-short violations.0.what)" = \
  "the pause after line 3 was 28.0 ms (at least 30.0 ms)" -a "$(report record-short violations.1)" = ""

# Both cores kept busy by loops this script starts and ends: demo downloads
# of the program are never called a fault; a pause the display could not
# time to the millisecond is "not confirmed" beside a clean verdict. (Ten in
# a row are bench/busy.sh's.)
busy_start "$(nproc)"
BUSY=()
for run in 1 2; do
  if case_sim "busy-$run"; then
    run_cli "busy-$run" "$SETS" DEMO
    end_sim 70
    BUSY+=("$CLI_STATUS:$sim_status:$(report "busy-$run" verdict)")
    note "busy run $run: $(report "busy-$run" verdict), timing $(report "busy-$run" timing.summary)" \
      "$(report "busy-$run" timing.note)"
  else
    BUSY+=("no display")
  fi
done
busy_stop
check "both cores busy: 2 demo downloads complete and both verdicts are clean (${BUSY[*]})" \
  test "${BUSY[*]}" = "0:0:clean 0:0:clean"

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

# Outputs that are no file: a FIFO would hold the display in its open past
# its own --timeout, a device would take the text. Set-up errors too.
mkfifo "$WORK/setup/out.fifo"
for option in --report --image --trace; do
  setup_error "$option on a FIFO" "cannot write $WORK/setup/out.fifo: is a FIFO (named pipe), not a file" \
    --link "$WORK/setup/port" "$option" "$WORK/setup/out.fifo"
done
setup_error "--report on a device" "cannot write /dev/null: is a character device, not a file" \
  --link "$WORK/setup/port" --report /dev/null

# The command line: --version; a usage error is its one reason and a
# pointer to --help, not the whole usage.
check "--version: 'vk2200-sim VERSION', status 0" \
  test "$("$SIM" --version 2>&1; echo "status $?")" = "vk2200-sim 1.0.2.0
status 0"
"$SIM" --link "$WORK/setup/port" --bogus >"$WORK/usage.out" 2>"$WORK/usage.err"
status=$?
check "usage error: status 2, the reason and a pointer to --help" \
  test "$status" = 2 -a ! -s "$WORK/usage.out" -a "$(cat "$WORK/usage.err")" = "vk2200-sim: unknown option --bogus
Try 'vk2200-sim --help' for more."

# --low-priority: many displays on one machine keep off the writer's
# processor; the download is judged as before, and the report says how the
# stamps ran.
if case_sim lowprio --low-priority; then
  run_cli lowprio "$SHORT" SHORT
  end_sim 70
  check "--low-priority: a clean download, the stamps at nice 10 (status $CLI_STATUS/$sim_status: $(report lowprio timing.stamp_thread))" \
    test "$CLI_STATUS" = 0 -a "$sim_status" = 0 -a "$(report lowprio verdict)" = clean \
    -a "$(report lowprio timing.stamp_thread)" = "nice 10 (asked for a low priority)"
else
  bad "--low-priority: the display did not start"
fi

check "no display left running" test -z "$(for p in "${SIM_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && echo "$p"; done)"
check "no link left behind" test -z "$(find "$WORK" -maxdepth 2 -name port)"
exit
