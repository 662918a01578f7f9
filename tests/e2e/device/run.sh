#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli against displays whose device changes under
# their name during a download: a link pointed elsewhere, a pseudo-terminal
# made again under its number, a connector that flaps. Nothing may reach a
# device but the one that took the entry command, and only a display that
# got every byte from its entry command to its last line is "completed".
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies of the checks read variables set here, inside their quotes:
# shellcheck disable=SC2034,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test device 2 "$@"
CLI_TESTS=$HERE/../cli
DISPLAY_PY=$HERE/changing_display.py

need native-release "$CLI"
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR"

# A folder with one command set of DATA_RECORDS lines: make_set DIR RECORDS.
make_set() {
    mkdir -p "$1"
    "$CLI_TESTS/make_cmdset.py" "$1/DEMO_V1.C1F" "$1/kept" "$2"
}
# got DIR N: the bytes terminal N of the display in DIR received.
got() { stat -c %s "$1/$2.bin" 2>/dev/null || echo none; }
# The bytes of terminal N are a download's from its entry command on: whole,
# or with --prefix cut at the end of a line, with --cut anywhere:
# agrees DIR N [--prefix | --cut].
agrees() { "$CLI_TESTS/expect_bytes.py" "$NATIVE" "$SET/kept" "$1/$2.bin" "${@:3}"; }
# A display of MODE ARG at DIR/link, its terminals' bytes in DIR; its id in
# DISPLAY_PID once its link is there: start_display DIR MODE ARG.
start_display() {
    mkdir -p "$1"
    "$DISPLAY_PY" "$1/link" "$1" "$2" "$3" 2>"$1/display.err" &
    DISPLAY_PID=$!
    track "$DISPLAY_PID"
    wait_until 10 test -e "$1/ready"
}
stop_display() {
    kill "$DISPLAY_PID" 2>/dev/null
    wait "$DISPLAY_PID" 2>/dev/null
}
locks_left() { find "$FLASHLYN_LOCK_DIR" -name 'LCK*' | wc -l; }

SET=$WORK/set
make_set "$SET" 40

# --- one download, its device changed under its name ----------------------------
# BYTES: the first terminal's bytes when the change is made. 8: the unlock
# text (one write) is there, the erase wait under way; 300: some lines in.
changed_run() {
    local name=$1 mode=$2 bytes=$3
    start_display "$WORK/$name" "$mode" "$bytes" || bad "$name: the display did not start"
    timeout 60 "$CLI" --dir "$SET" --port "$WORK/$name/link" -q --log "$WORK/$name/log.jsonl" \
        >"$WORK/$name/out" 2>"$WORK/$name/err"
    echo $? >"$WORK/$name/status"
    stop_display
}
changed_run repointed-erase repoint 8
changed_run repointed-lines repoint 300
changed_run remade-erase remake 8

CHANGED="flashlyn-cli: DEMO_V1.C1F: the display changed during the download: it was not flashed; flash it again"
# shows NAME: what a failing check saw.
shows() {
    local d=$WORK/$1
    echo "status $(cat "$d/status"); terminals: 0 got $(got "$d" 0), 1 got $(got "$d" 1) bytes"
    echo "-- standard error:"; cat "$d/err"; echo "-- display:"; cat "$d/display.err"
    echo "-- log:"; cat "$d/log.jsonl"
}
for name in repointed-erase repointed-lines remade-erase; do
    expect "$name: status 9, the other device got nothing, the first a whole-line part, no lock left" '
        d=$WORK/'"$name"'
        shows '"$name"'
        [ -e "$d/changed" ] && [ "$(cat "$d/status")" = 9 ] && [ "$(got "$d" 1)" = 0 ] &&
            agrees "$d" 0 --prefix && grep -qxF "$CHANGED" "$d/err" &&
            grep -q "\"result\":\"display changed\",\"exit_status\":9,\"failed_line\":[0-9]" "$d/log.jsonl" &&
            [ "$(locks_left)" = 0 ]'
done
expect "repointed in the erase wait: the first got the lead-in alone, and the log says line 1" '
    d=$WORK/repointed-erase
    shows repointed-erase
    agrees "$d" 0 --prefix && [ "$(got "$d" 0)" -lt 60 ] &&
        grep -q "\"failed_line\":1," "$d/log.jsonl"'

# --- a flapping connector under a station -----------------------------------------
# The display comes and goes 20 times for 2 to 40 ms, then stays; the station
# flashes until one display completed. Whatever the timing, every terminal
# that got anything got the entry command first, and the one completed got
# the whole download.
FLAP_SEEDS=(1 2 3 4 5 6 7 8)
for seed in "${FLAP_SEEDS[@]}"; do
    d=$WORK/flap-$seed
    start_display "$d" flap "$seed" || bad "flap $seed: the display did not start"
    timeout 90 "$CLI" --dir "$SET" --port "$d/link" --wait --count 1 -q --log "$d/log.jsonl" \
        >"$d/out" 2>"$d/err"
    echo $? >"$d/status"
    stop_display
done
# flap_verdict DIR: each terminal's bytes; false on a terminal that got bytes
# without the entry command at their head, or a completion not whole.
flap_verdict() {
    local d=$1 f completed=0 whole=0
    for f in "$d"/[0-9]*.bin; do
        local n=${f##*/}
        n=${n%.bin}
        echo "terminal $n: $(got "$d" "$n") bytes"
        [ "$(got "$d" "$n")" = 0 ] && continue
        agrees "$d" "$n" --cut || { echo "terminal $n: not a download from its entry command"; return 1; }
        agrees "$d" "$n" && whole=$((whole + 1))
    done
    completed=$(grep -c '"result":"completed"' "$d/log.jsonl")
    echo "completed records: $completed, whole downloads: $whole; status $(cat "$d/status")"
    cat "$d/log.jsonl"
    [ "$completed" = 1 ] && [ "$whole" = 1 ] && [ "$(locks_left)" = 0 ]
}
for seed in "${FLAP_SEEDS[@]}"; do
    expect "a connector that flaps (seed $seed): one whole download from its own entry command, one completed record" '
        flap_verdict "$WORK/flap-'"$seed"'"'
done
