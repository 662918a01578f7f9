#!/usr/bin/env bash
# flashlyn-cli against vk2200-sim on a pseudo-terminal: a clean download whose
# rebuilt image equals the kept records, and every fault the display can be
# asked for, each with the program's message and exit status; a scripted host
# that breaks a rule is caught. Timing: a pause 5 ms short on the pseudo-
# terminal, and 2 ms short on the driver's record stream, is a fault every
# time; with both cores kept busy, demo downloads of the program are never
# called a fault. Bad input is a set-up error. No process is left behind.
# Each case's display runs in a fixture; the checks after it read its files.
# Usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034,SC2317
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

# The fixtures of one display each: the case in SIM_CASE, 0 in SIM_UP once
# its display started (else nothing was run into it), the statuses in
# CLI_STATUS and sim_status.
# fixture_download_into_sim CASE DIR SET [SIM-OPTION...]: flashlyn-cli's
# download of SET from DIR.
fixture_download_into_sim() {
  local id=$1 dir=$2 set=$3
  shift 3
  SIM_CASE=$id CLI_STATUS="" sim_status=""
  case_sim "$id" "$@"
  SIM_UP=$?
  [ "$SIM_UP" = 0 ] || return
  run_cli "$id" "$dir" "$set"
  end_sim 70 # it ends by itself: it is bounded
}
# fixture_host_into_sim CASE SECONDS [writer.py option...]: the tests' own
# host writes the short set; the display gets SECONDS to end by itself.
fixture_host_into_sim() {
  local id=$1 seconds=$2
  shift 2
  SIM_CASE=$id CLI_STATUS="" sim_status=""
  case_sim "$id"
  SIM_UP=$?
  [ "$SIM_UP" = 0 ] || return
  "$HERE/writer.py" "$WORK/$id/port" "$SHORT/SHORT_V1.C1F" "$NATIVE/generated/unlock_text.h" "$@"
  end_sim "$seconds"
}
# started WHAT: the check that the fixture's display started; true if it did.
started() {
  expect "$1: the display starts" 'cat "$WORK/$SIM_CASE/sim.txt"; [ "$SIM_UP" = 0 ]'
  [ "$SIM_UP" = 0 ]
}

# fixture_command_sets: the samples in SETS, and in SHORT a short set cut
# from the one with CR LF ends for the faults.
fixture_command_sets() {
  SETS=$WORK/sets
  mkdir -p "$SETS"
  cp "$ROOT"/samples/*.C1F "$SETS/"
  SHORT=$WORK/short
  mkdir -p "$SHORT"
  { head -n 25 "$ROOT/samples/KIOSK_V2.C1F"; printf ':00000001FF\r\n'; } >"$SHORT/SHORT_V1.C1F"
}
fixture_command_sets

# A clean download: address records, short and long lines, CR LF line ends.
# The port of the clean case holds a link that an earlier run left behind,
# to a pseudo-terminal that is gone: the display replaces it. The summary
# line's CRC-32 in CLI_CRC, the display's in SIM_CRC.
STALE=/dev/pts/987654321
replaced() { [ -L "$1" ] && [ "$(readlink "$1")" != "$STALE" ]; }
fixture_clean_download() {
  SIM_CASE=clean CLI_STATUS="" sim_status="" CLI_CRC="" SIM_CRC=""
  mkdir -p "$WORK/clean"
  ln -s "$STALE" "$WORK/clean/port"
  start_sim "$WORK/clean/sim.txt" --link "$WORK/clean/port" --report "$WORK/clean/report.json" \
    --image "$WORK/clean/image.hex" --timeout 60 --idle 5
  SIM_PIDS+=("$sim_pid")
  wait_until 10 replaced "$WORK/clean/port"
  SIM_UP=$?
  [ "$SIM_UP" = 0 ] || return
  run_cli clean "$SETS" KIOSK
  end_sim 70
  CLI_CRC=$(sed -n 's/^flashlyn-cli: completed KIOSK_V2.C1F: .*, image CRC-32 \([0-9A-F]\{8\}\)$/\1/p' "$WORK/clean/cli.txt")
  SIM_CRC=$(report clean image.crc32 | tr a-f A-F)
}
fixture_clean_download
if started "clean"; then
  expect "clean: flashlyn-cli completes (status $CLI_STATUS)" '
    cat "$WORK/clean/cli.txt"
    [ "$CLI_STATUS" = 0 ] && said clean "Firmware downloading completed !"'
  expect "clean: the display's verdict is clean (status $sim_status)" '
    report clean violations
    [ "$sim_status" = 0 ] && [ "$(report clean verdict)" = clean ]'
  expect "clean: entry command and unlock text seen, no write over 30 bytes" '
    echo "entry $(report clean entry_seen), unlock $(report clean unlock_match), largest write $(report clean largest_write)"
    [ "$(report clean entry_seen)$(report clean unlock_match)" = truetrue ] &&
      [ "$(report clean largest_write)" -le 30 ]'
  expect "clean: the rebuilt image equals the kept records" '
    "$HERE/simcheck.py" image-equal "$SETS/KIOSK_V2.C1F" "$WORK/clean/image.hex"'
  # The summary line of flashlyn-cli proves the image without a read-back.
  expect "clean: flashlyn-cli's summary CRC-32 ($CLI_CRC) is the display's ($SIM_CRC)" '
    tail -n 1 "$WORK/clean/cli.txt"
    [ -n "$CLI_CRC" ] && [ "$CLI_CRC" = "$SIM_CRC" ]'
  note "shortest pauses: $(report clean pauses.after_line.shortest_ms) ms after a line," \
    "$(report clean pauses.after_eighth_line.shortest_ms) ms after every eighth," \
    "erase $(report clean pauses.erase.shortest_ms) ms; timing $(report clean timing.summary)" \
    "$(report clean timing.note)"
fi

# The link goes away after line 5: the next open fails. The display is
# lost after its erase began: status 7, not that of a port that never opened.
CANNOT_OPEN="Can't open the communication port"
fixture_download_into_sim refuse "$SHORT" SHORT --refuse-open-after 5
if started "refused open"; then
  expect "refused open: status 7 and the port message (status $CLI_STATUS)" '
    cat "$WORK/refuse/cli.txt"
    [ "$CLI_STATUS" = 7 ] && said refuse "$CANNOT_OPEN"'
  expect "refused open: the display saw 5 lines and ended by itself" '
    echo "lines $(report refuse lines), verdict $(report refuse verdict)"
    [ "$(report refuse lines)" = 5 ] && [ "$(report refuse verdict)" = incomplete ]'
  expect "refused open: the one violation says where it stopped and why" '
    report refuse violations
    grep -qF "\"what\": \"the download stopped after line 5, before the end-of-file record (refused the open after line 5)\"" \
      "$WORK/refuse/report.json"'
fi

# The display takes nothing after line 5: the writer's time-out fires.
fixture_download_into_sim stall "$SHORT" SHORT --stop-reading-after 5
if started "stopped reading"; then
  expect "stopped reading: status 6 and the write message (status $CLI_STATUS)" '
    cat "$WORK/stall/cli.txt"
    [ "$CLI_STATUS" = 6 ] && said stall "Data writing error!"'
  expect "stopped reading: the display ended by itself after line 5" '
    echo "lines $(report stall lines), display status $sim_status"
    [ "$(report stall lines)" = 5 ] && [ "$sim_status" = 1 ]'
  # The pseudo-terminal takes a line or two more before the writes time out.
  expect "stopped reading: flashlyn-cli names the line whose write failed" '
    cat "$WORK/stall/cli.txt"
    said stall "flashlyn-cli: SHORT_V1.C1F: the write failed at line "'
fi

# An erase longer than the host waits: the first line comes during it.
fixture_download_into_sim erase "$SHORT" SHORT --erase-ms 1500
if started "long erase"; then
  expect "long erase: the display finds bytes during the erase (status $sim_status)" '
    report erase violations
    [ "$sim_status" = 1 ] && [ "$(report erase verdict)" = fault ] &&
      [ "$(grep -c "erase wait" "$WORK/erase/report.json")" = 1 ]'
fi

# A scripted host that writes every line in one piece is caught.
fixture_host_into_sim whole 70 --whole-lines
if started "whole lines"; then
  expect "whole lines: the display finds writes over 30 bytes" '
    echo "display status $sim_status, largest write $(report whole largest_write)"
    report whole violations
    [ "$sim_status" = 1 ] && [ "$(report whole largest_write)" -gt 30 ] &&
      [ "$(grep -c "more than 30" "$WORK/whole/report.json")" -ge 1 ]'
fi

# A host that stops in the middle of a line: incomplete, and the report says
# which line was left half written.
IDLE=2 fixture_host_into_sim half 30 --stop-in 3
if started "half line"; then
  expect "half line: incomplete (status $sim_status) and named as such" '
    report half violations
    [ "$sim_status" = 1 ] && [ "$(report half verdict)" = incomplete ] &&
      [ "$(report half violations.0.what)" = "line 3 stopped after 10 bytes, without its line feed (idle time-out)" ]'
fi

# Timing on the pseudo-terminal: the tests' own host makes the pause after
# line 3 last 25 ms instead of 30 (at a real-time priority where it may, so
# that it does not oversleep; a run where it did anyway, by its own clock,
# proves nothing and is tried again). On a quiet machine the display's stamps
# are good to about a millisecond, so the pause is a fault, every time.
# fixture_short_pause ATTEMPT: that run, the host's own measure of its pause in OWN.
RT=()
chrt -f 10 true 2>/dev/null && RT=(chrt -f 10)
fixture_short_pause() {
  local id=short-$1
  SIM_CASE=$id sim_status="" OWN=""
  IDLE=2 case_sim "$id"
  SIM_UP=$?
  [ "$SIM_UP" = 0 ] || return
  "${RT[@]}" "$HERE/writer.py" "$WORK/$id/port" "$SHORT/SHORT_V1.C1F" \
    "$NATIVE/generated/unlock_text.h" --pause-after 3 25 --own-pause "$WORK/$id/own"
  end_sim 30
  OWN=$(cat "$WORK/$id/own" 2>/dev/null)
}
SHORTS=0
for attempt in 1 2 3 4 5 6; do
  [ "$SHORTS" -lt 3 ] || break
  fixture_short_pause "$attempt"
  started "one pause 5 ms short, attempt $attempt" || break
  if ! awk -v ms="${OWN:-99}" 'BEGIN { exit !(ms <= 26) }'; then
    note "attempt $attempt: the host's pause lasted ${OWN:-?} ms by its own clock; tried again"
    continue
  fi
  SHORTS=$((SHORTS + 1))
  what="one pause 5 ms short ($OWN ms by the host's clock), run $SHORTS: a fault at line 3"
  what+=" (status $sim_status; $(report "$SIM_CASE" violations.0.what);"
  what+=" timing $(report "$SIM_CASE" timing.summary))"
  expect "$what" '
    report "$SIM_CASE" violations
    [ "$sim_status" = 1 ] && [ "$(report "$SIM_CASE" verdict)" = fault ] &&
      [ "$(report "$SIM_CASE" violations.0.line)" = 3 ] &&
      [ "$(report "$SIM_CASE" violations.1)" = "" ] &&
      [ "$(grep -c "\"what\": \"the pause after line 3 was " "$WORK/$SIM_CASE/report.json")" = 1 ]'
done
expect "one pause 5 ms short: three runs where the host kept it ($SHORTS)" '[ "$SHORTS" = 3 ]'

# Timing on the driver's record stream, which stamps every write itself: the
# same download written as the driver records it, every pause kept, is clean
# and exact; with the pause after line 3 2 ms short, a fault.
# fixture_record_stream CASE [record_writer.py options...]: the display's status in sim_status.
fixture_record_stream() {
  local dir=$WORK/$1
  shift
  mkdir -p "$dir"
  "$HERE/record_writer.py" "$dir/record.bin" "$SHORT/SHORT_V1.C1F" \
    "$NATIVE/generated/unlock_text.h" "$@"
  timeout 60 "$SIM" --record "$dir/record.bin" --report "$dir/report.json" --idle 0.5 \
    --timeout 30 --quiet
  sim_status=$?
}
EXACT="exact, from the driver's stamps"
fixture_record_stream record-kept
expect "record stream, every pause kept: clean, timing exact (status $sim_status)" '
  echo "$(report record-kept verdict), timing $(report record-kept timing.summary)"
  [ "$sim_status" = 0 ] && [ "$(report record-kept verdict)" = clean ] &&
    [ "$(report record-kept timing.summary)" = "$EXACT" ]'
fixture_record_stream record-short --pause-after 3 28
expect "record stream, one pause 2 ms short: a fault at line 3 (status $sim_status)" '
  report record-short violations
  [ "$sim_status" = 1 ] &&
    [ "$(report record-short violations.0.what)" = "the pause after line 3 was 28.0 ms (at least 30.0 ms)" ] &&
    [ "$(report record-short violations.1)" = "" ]'

# Both cores kept busy by loops this script starts and ends: demo downloads
# of the program are never called a fault; a pause the display could not
# time to the millisecond is "not confirmed" beside a clean verdict. (Ten in
# a row are bench/busy.sh's.)
# fixture_busy_downloads: two runs, each as CLI:DISPLAY:VERDICT (or "no
# display") in BUSY.
fixture_busy_downloads() {
  local run
  BUSY=()
  busy_start "$(nproc)"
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
}
fixture_busy_downloads
expect "both cores busy: 2 demo downloads complete and both verdicts are clean (${BUSY[*]})" '
  for run in 1 2; do report "busy-$run" violations; done
  [ "${BUSY[*]}" = "0:0:clean 0:0:clean" ]'

# Set-up errors: status 2 at once, before the display listens, with the
# reason; what was at the paths is left as it was.
# expect_setup_error NAME TEXT SIM-OPTIONS...: the display run with those
# options (its output in setup.txt), and the checks of its status and text.
expect_setup_error() {
  local what=$1 t0
  SETUP_TEXT=$2
  shift 2
  t0=$(now_ms)
  timeout 30 "$SIM" "$@" --timeout 20 >"$WORK/setup.txt" 2>&1
  SETUP_STATUS=$?
  SETUP_MS=$(($(now_ms) - t0))
  expect "set-up error, $what: status 2 within 5 s (status $SETUP_STATUS, $SETUP_MS ms)" '
    cat "$WORK/setup.txt"
    [ "$SETUP_STATUS" = 2 ] && [ "$SETUP_MS" -lt 5000 ]'
  expect "set-up error, $what: says \"$SETUP_TEXT\"" '
    cat "$WORK/setup.txt"
    grep -qF -- "$SETUP_TEXT" "$WORK/setup.txt"'
}
fixture_setup_paths() {
  mkdir -p "$WORK/setup"
  ln -s /dev/null "$WORK/setup/alias"
  mkfifo "$WORK/setup/out.fifo"
}
fixture_setup_paths
expect_setup_error "a link the display did not make" "is a link to /dev/null, not one the display made" \
  --link "$WORK/setup/alias"
expect "set-up error, a link the display did not make: left as it was" '
  ls -l "$WORK/setup/alias"
  [ "$(readlink "$WORK/setup/alias")" = /dev/null ]'
expect_setup_error "an erase past the range" "--erase-ms takes a whole number of milliseconds" \
  --link "$WORK/setup/port" --erase-ms 9223372036854775807
expect_setup_error "a record stream that is a folder" "is a folder, not a record stream" \
  --record "$WORK/setup"
expect_setup_error "a report in a folder that does not exist" "cannot write $WORK/setup/none/report.json" \
  --link "$WORK/setup/port" --report "$WORK/setup/none/report.json"
# The image is found unwritable before anything runs; the report opened
# just before it is not left behind empty.
expect_setup_error "an image path that is a folder" "cannot write $WORK/setup: Is a directory" \
  --record "$WORK/setup/record" --report "$WORK/setup/report.json" --image "$WORK/setup"
expect "set-up error, an image path that is a folder: no report, no FIFO left" '
  ls -l "$WORK/setup"
  [ ! -e "$WORK/setup/report.json" ] && [ ! -e "$WORK/setup/record" ]'

# Outputs that are no file: a FIFO would hold the display in its open past
# its own --timeout, a device would take the text. Set-up errors too.
for option in --report --image --trace; do
  expect_setup_error "$option on a FIFO" "cannot write $WORK/setup/out.fifo: is a FIFO (named pipe), not a file" \
    --link "$WORK/setup/port" "$option" "$WORK/setup/out.fifo"
done
expect_setup_error "--report on a device" "cannot write /dev/null: is a character device, not a file" \
  --link "$WORK/setup/port" --report /dev/null

# The command line: --version; a usage error is its one reason and a
# pointer to --help, not the whole usage.
VERSION_SAID="vk2200-sim 1.0.2.0
status 0"
USAGE_SAID="vk2200-sim: unknown option --bogus
Try 'vk2200-sim --help' for more."
expect "--version: 'vk2200-sim VERSION', status 0" '
  got=$("$SIM" --version 2>&1; echo "status $?")
  echo "$got"
  [ "$got" = "$VERSION_SAID" ]'
expect "usage error: status 2, the reason and a pointer to --help" '
  "$SIM" --link "$WORK/setup/port" --bogus >"$WORK/usage.out" 2>"$WORK/usage.err"
  got=$?
  echo "status $got"; cat "$WORK/usage.out" "$WORK/usage.err"
  [ "$got" = 2 ] && [ ! -s "$WORK/usage.out" ] && [ "$(cat "$WORK/usage.err")" = "$USAGE_SAID" ]'

# --low-priority: many displays on one machine keep off the writer's
# processor; the download is judged as before, and the report says how the
# stamps ran.
fixture_download_into_sim lowprio "$SHORT" SHORT --low-priority
if started "--low-priority"; then
  expect "--low-priority: a clean download, the stamps at nice 10 (status $CLI_STATUS/$sim_status: $(report lowprio timing.stamp_thread))" '
    cat "$WORK/lowprio/cli.txt"; report lowprio violations
    [ "$CLI_STATUS" = 0 ] && [ "$sim_status" = 0 ] && [ "$(report lowprio verdict)" = clean ] &&
      [ "$(report lowprio timing.stamp_thread)" = "nice 10 (asked for a low priority)" ]'
fi

expect "no display left running" '
  left=$(for p in "${SIM_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && echo "$p"; done)
  echo "still running: $left"
  [ -z "$left" ]'
expect "no link left behind" '
  left=$(find "$WORK" -maxdepth 2 -name port)
  echo "$left"
  [ -z "$left" ]'
exit
