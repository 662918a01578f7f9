#!/usr/bin/env bash
# run.sh BUILD_WIN32_DIR [BUILD_NATIVE_DIR]
#
# End-to-end checks of the virtual VKPDX driver under Wine:
#   - the prefix (made or refreshed by tools/wine/make-prefix.sh) loads the
#     driver on a cold start before a program's first open;
#   - a new prefix whose first boot is cut short is made by the next try;
#   - two write cycles as Flashlyn makes them (open, time-outs, DTR up, write,
#     DTR down, close) give exactly the expected record;
#   - a second open while the first is held is refused;
#   - an open right after a close works (many times in a row);
#   - the Comm settings make a round trip; reads give nothing;
#   - a reader on a FIFO follows the record live;
#   - with the driver stopped, the open fails with error 3.
# It also measures the cold start, the cost of a write cycle and of the
# record. Closing line: "vkpdx: N passed, M failed"; exit status 1 on failure.
#
# BUILD_WIN32_DIR holds vkpdx/vkpdx.sys and vkpdx/vkpdx_e2e.exe (the
# win32-release build). vkpdx-dump is taken from BUILD_NATIVE_DIR when built
# there, else compiled from sim/vkpdx/vkpdx-dump.cpp into the work folder.
# The prefix is $FLASHLYN_WINE_PREFIX (tools/wine/prefix.sh); the script ends
# its Wine session when it exits.
# The bodies of the checks read variables set here, inside their quotes; the
# plumbing sets reply, colour, app_status and pty_port:
# shellcheck disable=SC2034,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test vkpdx 1 "$@"
vk="$ROOT/sim/vkpdx"
native=$NATIVE
sys="$WIN/vkpdx/vkpdx.sys"
exe="$WIN/vkpdx/vkpdx_e2e.exe"
work="$WIN/vkpdx/e2e-run"

need win32-release "$sys" "$exe"

rm -rf "$work"
mkdir -p "$work"

dump=""
if [ -n "$native" ]; then
    for c in "$native/vkpdx/vkpdx-dump" "$native/sim/vkpdx/vkpdx-dump"; do
        [ -x "$c" ] && dump="$c" && break
    done
fi
if [ -z "$dump" ]; then
    dump="$work/vkpdx-dump"
    if ! ${CXX:-c++} -std=c++17 -O2 -Wall -Wextra -Werror -I"$vk" "$vk/vkpdx-dump.cpp" -o "$dump" 2>"$work/dump-build.log"; then
        bad "cannot build vkpdx-dump (see $work/dump-build.log)"
        exit
    fi
fi

# --- prefix ------------------------------------------------------------------
t0=$(now_ms)
make_wine_prefix "$sys"
prefix_status=$?
expect "prefix ready ($FLASHLYN_WINE_PREFIX, $(( $(now_ms) - t0 )) ms)" '
    [ "$prefix_status" = 0 ] || { echo "make-prefix.sh failed"; false; }'
[ "$prefix_status" = 0 ] || exit
[ "${FLASHLYN_WINE32_QEMU:-0}" = 1 ] && note "32-bit Wine runs under qemu-i386 on this machine (kernel without 32-bit emulation)"

# A new prefix whose first boot is cut short (as a hung Wine start-up is) is
# made whole by the next try: the cut try's leftovers must not make Wine take
# the half-made prefix for a made one.
cut="$work/cut-prefix"
t0=$(now_ms)
fixture_prefix_with_a_cut_first_boot() {
    FLASHLYN_FIRST_BOOT_LIMIT=2 timeout 900 "$ROOT/tools/wine/make-prefix.sh" "$cut" "$sys" 2>"$work/cut-prefix.err"
    cut_status=$?
}
fixture_prefix_with_a_cut_first_boot
expect "a prefix whose first boot was cut is made whole by the next try ($(( $(now_ms) - t0 )) ms)" '
    [ "$cut_status" = 0 ] || { echo "make-prefix.sh failed: $(tr "\n" "|" <"$work/cut-prefix.err")"; exit 1; }
    cuts=$(grep -c "\"wineboot -i\" ended with status 124" "$cut/make-prefix.log")
    echo "$cuts cut tries; $(tail -n 5 "$cut/make-prefix.log" | tr "\n" "|")"
    [ "$cuts" = 1 ] && grep -qF "\"FlashlynPrefixSettings\"=" "$cut/system.reg" &&
        cmp -s "$sys" "$cut/drive_c/windows/system32/drivers/vkpdx.sys"'
"$ROOT/tools/wine/wine-session.sh" end "$cut"
rm -rf "$cut"

# run NAME ARGS...: runs the test program in the session there is; its own
# output in $work/NAME.out and NAME.err, Wine's in NAME.wine; its status.
run() {
    local name="$1"
    shift
    : >"$work/$name.wine"
    wine_program "$work/$name.out" "$work/$name.err" "$work/$name.wine" 0 "$exe" "$@"
    return "$STATUS"
}
# record FILE: the record without seq and time, checked for framing, seq and time order
record() { "$dump" --check --no-seq --no-time "$1" 2>&1; }
reg_key='HKLM\System\CurrentControlSet\Services\vkpdx'

# --- cold start: the driver is loaded -------------------------------------------------
# A program started with the session does not wait for the auto-start
# services: natively the driver is ready before its first open (about 0.6 s);
# under qemu-i386 it often is not yet. So the first open is only reported,
# and the check is that the driver is there within a minute.
# The session from here on is this script's own, and ends with it.
stop_wine_prefix
SCRIPT_OWN_WINE=1
t0=$(now_ms)
wine "$exe" idle 3600 >/dev/null 2>&1 &
track $!
run coldprobe probe
rc=$?
first_ms=$(( $(now_ms) - t0 ))
if [ $rc -eq 0 ]; then
    note "cold start: the first program's first open worked (${first_ms} ms after Wine started)"
else
    note "cold start: the first program's first open failed with error $rc (${first_ms} ms after Wine started)"
fi
# driver_ready MS: the test program opens the device within MS milliseconds.
driver_ready() { run waitready waitready "$1"; }
driver_up "$work/sc-start.log" driver_ready
up_status=$?
if [ "$up_status" != 0 ]; then
    up_name="cold start: driver ready"
elif [ "$DRIVER_BY_HAND" = 0 ]; then
    up_name="cold start: driver ready $(( $(now_ms) - t0 )) ms after Wine started"
else
    up_name="cold start: driver ready after starting its service by hand"
fi
expect "$up_name" '
    [ "$up_status" = 0 ] || { echo "driver not ready: $(cat "$work/waitready.out")"; false; }'
[ "$up_status" = 0 ] || exit

# --- two write cycles ------------------------------------------------------------
fixture_two_write_cycles() {
    set_record "$work/cycles.bin"
    : >"$work/cycles.bin"
    run cycles cycles 2 1b400d0a
    cycles_status=$?
}
fixture_two_write_cycles
expect "two write cycles" '[ "$cycles_status" = 0 ] || { cat "$work/cycles.out"; false; }'
cat >"$work/cycles.expected" <<'EOF'
OPEN
TIMEOUTS ri=1 rm=2 rc=3 wm=10 wc=1000
DTR_UP
WRITE n=4 1b400d0a
DTR_DOWN
CLOSE
OPEN
TIMEOUTS ri=1 rm=2 rc=3 wm=11 wc=1001
DTR_UP
WRITE n=4 1b400d0a
DTR_DOWN
CLOSE
EOF
expect "record of two cycles is exactly open, time-outs, DTR up, write, DTR down, close (twice)" '
    record "$work/cycles.bin" >"$work/cycles.got"
    diff -u "$work/cycles.expected" "$work/cycles.got"'
expect "record seq numbers are consecutive" '
    "$dump" "$work/cycles.bin" | awk "NR==1{s=\$1} {if (\$1 != s + NR - 1) exit 1}"'

expect "record file deleted between two programs: the driver makes a new one under the same name" '
    rm -f "$work/cycles.bin"
    run recreate cycles 1 0102
    record "$work/cycles.bin"
    [ "$(record "$work/cycles.bin" | grep -c .)" = 6 ]'


# --- second open -------------------------------------------------------------------
fixture_second_open() {
    set_record "$work/second.bin"
    run second second
    second_status=$?
}
fixture_second_open
expect "second open refused: $(sed 's/^vkpdx_e2e: //' "$work/second.out" | head -1)" '
    [ "$second_status" = 0 ] || { cat "$work/second.out"; false; }'
cat >"$work/second.expected" <<'EOF'
OPEN
OTHER_IOCTL code=0x001b0020
OPEN_REFUSED
WRITE n=1 a5
CLOSE
EOF
expect "record of the second open: OPEN_REFUSED, nothing of the refused handle, the first handle unharmed" '
    record "$work/second.bin" >"$work/second.got"
    diff -u "$work/second.expected" "$work/second.got"'


# --- open right after close ------------------------------------------------------------
set_record ""
run reopen reopen 200
reopen_status=$?
expect "open right after close: $(sed 's/^vkpdx_e2e: //' "$work/reopen.out")" '
    [ "$reopen_status" = 0 ] || { cat "$work/reopen.out"; false; }'

# --- HideWhileOpen: the second CreateFile itself fails -----------------------------------
wine reg add "$reg_key" /v HideWhileOpen /t REG_DWORD /d 1 /f >/dev/null 2>&1
expect "with HideWhileOpen=1 a second CreateFile fails with error 3" '
    run hide second
    hide_status=$?
    cat "$work/hide.out"
    [ "$hide_status" = 0 ] && grep -q "refused, error 3" "$work/hide.out"'
run hidereopen reopen 100
note "with HideWhileOpen=1, open right after close: $(sed 's/^vkpdx_e2e: //' "$work/hidereopen.out") (why it is off by default)"
wine reg delete "$reg_key" /v HideWhileOpen /f >/dev/null 2>&1

# --- Comm settings round trip ------------------------------------------------------------
fixture_comm_settings() {
    set_record "$work/comm.bin"
    run comm comm
    comm_status=$?
    record "$work/comm.bin" >"$work/comm.got"
}
fixture_comm_settings
if [ "$comm_status" = 0 ]; then
    comm_name="comm settings round trip: $(grep dcb "$work/comm.out" | sed 's/^vkpdx_e2e: //')"
else
    comm_name="comm settings round trip"
fi
expect "$comm_name" '[ "$comm_status" = 0 ] || { cat "$work/comm.out"; false; }'
for want in "LINE_SETTINGS baud=115200 bits=7 parity=2 stop=2" "TIMEOUTS ri=7 rm=8 rc=9 wm=10 wc=11" "RTS_UP" "RTS_DOWN"; do
    expect "comm record has $want" 'grep -q "^$want" "$work/comm.got" || { cat "$work/comm.got"; false; }'
done
expect "one SetCommState gives one LINE_SETTINGS record" '
    echo "LINE_SETTINGS records: $(grep -c "^LINE_SETTINGS" "$work/comm.got") (want 1)"
    [ "$(grep -c "^LINE_SETTINGS" "$work/comm.got")" = 1 ]'

# --- a FIFO reader follows live ------------------------------------------------------------
fixture_fifo_reader_of_one_cycle() {
    mkfifo "$work/live.fifo"
    "$dump" --no-seq --no-time --count 6 "$work/live.fifo" >"$work/live.got" 2>&1 &
    reader=$!
    track "$reader"
    set_record "$work/live.fifo"
    run live cycles 1 c0ffee
    reader_in_time=0
    wait_until 10 ended "$reader" && reader_in_time=1
    kill "$reader" 2>/dev/null
    wait "$reader" 2>/dev/null
}
fixture_fifo_reader_of_one_cycle
expect "a reader on a FIFO follows the record live (while the driver keeps it open)" '
    [ "$reader_in_time" = 1 ] || echo "the FIFO reader did not get 6 records in time"
    echo "the FIFO reader got: $(tr "\n" "|" <"$work/live.got")"
    [ "$reader_in_time" = 1 ] && [ "$(sed -n 4p "$work/live.got")" = "WRITE n=3 c0ffee" ] &&
        [ "$(wc -l <"$work/live.got")" = 6 ]'

# --- cost of a write cycle -------------------------------------------------------------------
n=${VKPDX_PERF_CYCLES:-200}
payload=$(printf '%02x' $(seq 0 63))
set_record ""
run perf0 cycles "$n" "$payload"
set_record "$work/perf.bin"
run perf1 cycles "$n" "$payload"
mean0=$(awk '{for(i=1;i<=NF;i++) if($i=="mean_us") print $(i+1)}' "$work/perf0.out")
mean1=$(awk '{for(i=1;i<=NF;i++) if($i=="mean_us") print $(i+1)}' "$work/perf1.out")
expect "$n cycles of 64 bytes recorded; per cycle ${mean1} us with the record, ${mean0} us without" '
    echo "performance run: $(cat "$work/perf0.out" "$work/perf1.out" | tr "\n" "|")"
    [ -n "$mean0" ] && [ -n "$mean1" ] && [ "$(record "$work/perf.bin" | grep -c "^WRITE n=64")" = "$n" ]'

# --- without the driver ------------------------------------------------------------------------
set_record ""
# The stop takes a moment to reach the device: wait until opens fail, then
# look at how the open fails.
open_fails() { ! run nodriver probe; }
driver_gone() { wait_until $(($1 / 1000)) open_fails; }
# Under emulation Wine's service manager now and then fails to stop the
# driver, or its service host crashes on the way: that is Wine's, and the
# session is then ended and started afresh, three tries in all.
for try in 1 2 3; do
    driver_service stop "$work/sc-stop.out" driver_gone && break
    [ "$try" = 3 ] && break
    note "Wine did not stop the driver (try $try; see $work/sc-stop.out): a fresh session"
    stop_wine_prefix
    wine "$exe" idle 3600 >/dev/null 2>&1 &
    track $!
    driver_up "$work/sc-start.log" driver_ready || break
done
expect "driver stopped: the open fails with error 3" '
    run nodriver probe
    rc=$?
    echo "probe gave $rc ($(cat "$work/nodriver.out")); sc stop said: $(tr -d "\r" <"$work/sc-stop.out" | grep -v "^$" | tail -n 12 | tr "\n" "|")"
    [ "$rc" = 3 ]'
# sc start itself sometimes fails under emulation: it gets the same tries as at the cold start.
driver_back() { run restart waitready "$1"; }
driver_service start "$work/sc-start.out" driver_back
back_status=$?
if [ "$back_status" = 0 ]; then
    back_name="driver started again: $(sed 's/^vkpdx_e2e: //' "$work/restart.out")"
else
    back_name="driver started again"
fi
expect "$back_name" '[ "$back_status" = 0 ] || { echo "the driver did not come back: $(cat "$work/restart.out")"; false; }'

exit
