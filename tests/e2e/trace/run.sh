#!/usr/bin/env bash
# End-to-end runs of a station that traces its units: serials scanned through
# a pipe bound in order to the virtual displays as they arrive, a display held
# until its scan, a repeated serial refused, and the records' ids and names.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies of the checks read variables set here, inside their quotes:
# shellcheck disable=SC2034,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test trace 2 "$@"
CLI_TESTS=$HERE/../cli

need native-release "$CLI"
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR"
SET=$WORK/set
mkdir -p "$SET"
"$CLI_TESTS/make_cmdset.py" "$SET/DEMO_V1.C1F" "$SET/kept" 30

# field FILE N NAME: the text of field NAME of record N (from 1) of log FILE.
field() {
    python3 -c 'import json,sys; r=[json.loads(l) for l in open(sys.argv[1])][int(sys.argv[2])-1]; v=r.get(sys.argv[3]); print("null" if v is None else v)' "$@"
}
records() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# has_records FILE N: the log holds N records at least.
has_records() { [ "$(records "$1")" -ge "$2" ]; }
# A station reading its serials from the pipe $WORK/$1.fifo (written through
# descriptor 7), its output in $WORK/$1.out and .err: start_station NAME ARGS...
start_station() {
    local name=$1
    shift
    rm -f "$WORK/$name.fifo"
    mkfifo "$WORK/$name.fifo"
    "$CLI" --dir "$SET" --wait --scan "$@" --log "$WORK/$name.jsonl" \
        <"$WORK/$name.fifo" >"$WORK/$name.out" 2>"$WORK/$name.err" &
    STATION=$!
    track "$STATION"
    exec 7>"$WORK/$name.fifo"
}
# Ends the station's input and waits for it to end by itself; its status in STATION_STATUS.
end_station() {
    exec 7>&-
    wait_until 60 ended "$STATION" || { echo "the station did not end"; kill -INT "$STATION"; }
    wait "$STATION"
    STATION_STATUS=$?
}
said_in() { grep -qF -- "$2" "$WORK/$1.err"; }
# said_times NAME N TEXT: the station NAME said TEXT N times at least.
said_times() { [ "$(grep -cF -- "$3" "$WORK/$1.err")" -ge "$2" ]; }
# One display at LINK, flashed and gone: display LINK STATION_NAME RECORDS_AFTER.
display() {
    start_sim_link "$1" - --timeout 60 --idle 3 --quiet || { echo "display $1 did not start"; return 1; }
    wait_until 60 has_records "$WORK/$2.jsonl" "$3"
    end_sim 30
}

# --- three displays, their serials scanned ahead through a pipe -------------------
fixture_three_scanned() {
    start_station three --count 3 -p "$WORK/vk1" -p "$WORK/vk2" -p "$WORK/vk3" \
        --station "line 3" --operator "Ana Lim" --lot WO-2291
    printf 'VK-0001\r\nVK-0002\n' >&7
    wait_until 10 said_in three "scanned VK-0002: waiting for a display"
    display "$WORK/vk2" three 1
    display "$WORK/vk1" three 2
    printf '  VK-0003  \n' >&7
    # The pipe ends with the last serial waiting: it is still the next display's.
    exec 7>&-
    wait_until 10 said_in three "standard input ended"
    display "$WORK/vk3" three 3
    end_station
    THREE_STATUS=$STATION_STATUS
}
fixture_three_scanned
expect "three displays: each serial bound in the order scanned to the next display that came" '
    cat "$WORK/three.err" "$WORK/three.jsonl"
    L=$WORK/three.jsonl
    [ "$THREE_STATUS" = 0 ] && [ "$(records "$L")" = 3 ] &&
        [ "$(field "$L" 1 port) $(field "$L" 1 unit_serial)" = "$WORK/vk2 VK-0001" ] &&
        [ "$(field "$L" 2 port) $(field "$L" 2 unit_serial)" = "$WORK/vk1 VK-0002" ] &&
        [ "$(field "$L" 3 port) $(field "$L" 3 unit_serial)" = "$WORK/vk3 VK-0003" ] &&
        grep -q "^1 *VK-0001 *$WORK/vk2 *completed " "$WORK/three.out"'
expect "three displays: every record its own id, one run id, the station, operator and lot given" '
    L=$WORK/three.jsonl
    cat "$L"
    [ "$(for n in 1 2 3; do field "$L" $n record_id; done | sort -u | wc -l)" = 3 ] &&
        [ "$(for n in 1 2 3; do field "$L" $n run_id; done | sort -u | wc -l)" = 1 ] &&
        [ "$(field "$L" 1 run_id)" != "$(field "$L" 1 record_id)" ] &&
        for n in 1 2 3; do
            [ "$(field "$L" $n station)|$(field "$L" $n operator)|$(field "$L" $n lot)" = "line 3|Ana Lim|WO-2291" ] &&
                [ "$(field "$L" $n rework)" = False ] && [ "$(field "$L" $n release)" = null ] || exit 1
        done &&
        grep -q "^flashlyn-cli: standard input ended; no more serials are scanned$" "$WORK/three.err"'

# --- a display held until its scan; a repeat refused, then taken as rework ---------
fixture_held_and_repeated() {
    start_station held --count 2 --require-scan --rework -p "$WORK/held"
    start_sim_link "$WORK/held" - --report "$WORK/held1.json" --timeout 60 --idle 3 --quiet ||
        echo "the first display did not start"
    HELD_SAID=0
    wait_until 10 said_in held "waiting for a scan" && HELD_SAID=1
    SCANNED_AT=$(date +%s%3N)
    printf 'VK-0100\n' >&7
    wait_until 60 has_records "$WORK/held.jsonl" 1
    end_sim 30
    start_sim_link "$WORK/held" - --timeout 60 --idle 3 --quiet || echo "the second display did not start"
    wait_until 10 said_times held 2 "waiting for a scan"
    printf 'VK-0100\n' >&7
    wait_until 60 has_records "$WORK/held.jsonl" 2
    end_sim 30
    end_station
    HELD_STATUS=$STATION_STATUS
}
fixture_held_and_repeated
expect "--require-scan: the display waited for its scan, then was flashed with that serial" '
    L=$WORK/held.jsonl
    cat "$WORK/held.err" "$L"
    start=$(python3 -c "import json,sys,datetime; r=json.loads(open(sys.argv[1]).readline()); print(int(datetime.datetime.fromisoformat(r[\"start\"].replace(\"Z\",\"+00:00\")).timestamp()*1000))" "$L")
    [ "$HELD_SAID" = 1 ] && [ "$HELD_STATUS" = 0 ] && [ "$start" -ge "$SCANNED_AT" ] &&
        [ "$(field "$L" 1 unit_serial) $(field "$L" 1 rework)" = "VK-0100 False" ] &&
        grep -q "^flashlyn-cli: scanned VK-0100: the display on $WORK/held$" "$WORK/held.err"'
expect "--rework: the serial completed before is flashed again and its record says so" '
    L=$WORK/held.jsonl
    [ "$(field "$L" 2 unit_serial) $(field "$L" 2 rework)" = "VK-0100 True" ]'

fixture_refused() {
    start_station refused --count 1 -p "$WORK/ref"
    printf 'VK-0200\n\033[2J\nVK-0200\n' >&7
    wait_until 10 said_in refused "refused: it was scanned already"
    display "$WORK/ref" refused 1
    end_station
    REFUSED_STATUS=$STATION_STATUS
}
fixture_refused
expect "a scan that is no serial and a serial scanned twice are refused, escaped, and the station goes on" '
    cat -v "$WORK/refused.err"
    [ "$REFUSED_STATUS" = 0 ] && ! grep -q $'"'"'\033'"'"' "$WORK/refused.err" &&
        grep -qF "scan '"'"'\\x1b[2J'"'"' refused: a serial has printable ASCII characters only" "$WORK/refused.err" &&
        grep -qF "scan '"'"'VK-0200'"'"' refused: it was scanned already and waits for a display" "$WORK/refused.err" &&
        [ "$(field "$WORK/refused.jsonl" 1 unit_serial)" = VK-0200 ]'
