#!/usr/bin/env bash
# End-to-end runs of the unlock file: flashlyn-cli and vk2200-sim that read
# one line PC's file agree on a text that is not the build's; a file others
# can read is refused before anything is sent; the placeholder note comes
# only with the placeholder; and the text is in no output, log, report or
# web answer of any path that prints.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034,SC2317
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test unlock 2 "$@"

need native-release "$CLI" "$SIM"
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR" "$WORK/set" "$WORK/dev" "$WORK/seen"
"$HERE/../cli/make_cmdset.py" "$WORK/set/DEMO_V1.C1F" "$WORK/DEMO_V1.C1F.kept" 12
unset FLASHLYN_UNLOCK_FILE

# The line PC's text: 18 printable characters, not the build's placeholder.
TEXT='Line3-Unlock#2027!'
NOTE="flashlyn-cli: this build talks only to the virtual display: its unlock text is the placeholder"
UNLOCK=$WORK/unlock-text
printf '%s\n' "$TEXT" >"$UNLOCK"
chmod 600 "$UNLOCK"
PLACEHOLDER=$WORK/placeholder-text
printf 'PLACEHOLDER-UNLOCK\n' >"$PLACEHOLDER"
chmod 600 "$PLACEHOLDER"
EXPOSED=$WORK/exposed-text
printf '%s\n' "$TEXT" >"$EXPOSED"
chmod 644 "$EXPOSED"

verdict() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["verdict"])' "$1"; }
# Every file a run left goes into seen/ for the search at the end.
RUNS=0
keep() { local f; for f in "$@"; do [ -e "$f" ] && cp "$f" "$WORK/seen/$RUNS.$(basename "$f")"; done; RUNS=$((RUNS + 1)); }

# download NAME CLI_FILE SIM_FILE: one download into a display on a fresh
# link; each program given its unlock file ("": none). The program's status
# in STATUS, the display's verdict in VERDICT, its output and report kept.
download() {
    local name=$1 cli_file=$2 sim_file=$3
    FLASHLYN_UNLOCK_FILE=$sim_file start_sim_link "$WORK/$name.link" "$WORK/$name.sim" \
        --report "$WORK/$name.json" --trace "$WORK/$name.trace" --timeout 60 --idle 2 ||
        echo "the display did not start"
    FLASHLYN_UNLOCK_FILE=$cli_file "$CLI" --dir "$WORK/set" -p "$WORK/$name.link" \
        --log "$WORK/$name.jsonl" >"$WORK/$name.out" 2>"$WORK/$name.err"
    STATUS=$?
    end_sim 60
    VERDICT=$(verdict "$WORK/$name.json")
    keep "$WORK/$name".{sim,json,trace,jsonl,out,err}
}

expect "the program and the display read one file: a clean download, no placeholder note" '
    download agree "$UNLOCK" "$UNLOCK"
    cat "$WORK/agree.err"
    echo "status $STATUS, the display: $VERDICT"
    [ "$STATUS" = 0 ] && [ "$VERDICT" = clean ] && ! grep -qF "$NOTE" "$WORK/agree.err"'

expect "a display given the file refuses the build's text: the verdict names the unlock text" '
    download apart "" "$UNLOCK"
    echo "status $STATUS, the display: $VERDICT"
    grep -i unlock "$WORK/apart.json"
    [ "$VERDICT" != clean ] && grep -qi "unlock" "$WORK/apart.json"'

expect "a file holding the placeholder: the note, and the build's display agrees" '
    download placeholder "$PLACEHOLDER" ""
    cat "$WORK/placeholder.err"
    [ "$STATUS" = 0 ] && [ "$VERDICT" = clean ] && grep -qxF "$NOTE" "$WORK/placeholder.err"'

expect "a file others can read: status 1 with the reason, and nothing reaches the port" '
    start_reader "$WORK/rd" "$WORK/rd.got"
    FLASHLYN_UNLOCK_FILE=$EXPOSED "$CLI" --dir "$WORK/set" -p "$WORK/rd" >"$WORK/ex.out" 2>"$WORK/ex.err"
    status=$?
    stop_reader
    keep "$WORK/ex.out" "$WORK/ex.err"
    cat "$WORK/ex.err"
    [ "$status" = 1 ] && [ ! -s "$WORK/rd.got" ] &&
        [ "$(cat "$WORK/ex.err")" = "flashlyn-cli: the unlock file '"'"'$EXPOSED'"'"' can be read by others (mode 0644): chmod 600 it" ]'

expect "the display refuses that file too, before it listens" '
    FLASHLYN_UNLOCK_FILE=$EXPOSED "$SIM" --link "$WORK/never" >"$WORK/sx.out" 2>"$WORK/sx.err"
    status=$?
    keep "$WORK/sx.out" "$WORK/sx.err"
    cat "$WORK/sx.err"
    [ "$status" = 2 ] && [ ! -e "$WORK/never" ] && grep -qF "can be read by others (mode 0644)" "$WORK/sx.err"'

expect "-V names the file and says nothing of a placeholder; -h and a wrong length print no text" '
    FLASHLYN_UNLOCK_FILE=$UNLOCK "$CLI" -V >"$WORK/v.out" 2>"$WORK/v.err" &&
        FLASHLYN_UNLOCK_FILE=$UNLOCK "$CLI" -h >"$WORK/h.out" 2>"$WORK/h.err"
    status=$?
    printf "%s\n" "${TEXT}x" >"$WORK/long-text"
    chmod 600 "$WORK/long-text"
    FLASHLYN_UNLOCK_FILE=$WORK/long-text "$CLI" -V >"$WORK/l.out" 2>"$WORK/l.err"
    long=$?
    keep "$WORK"/{v,h,l}.{out,err}
    cat "$WORK/v.err" "$WORK/l.err"
    [ "$status" = 0 ] && [ "$long" = 1 ] &&
        [ "$(cat "$WORK/v.err")" = "flashlyn-cli: the unlock text is read from '"'"'$UNLOCK'"'"'" ] &&
        grep -qF "holds 19 characters" "$WORK/l.err"'

# A station with its web view: the status while it waits and once its
# display is flashed, its lines and its log.
fixture_station() {
    FLASHLYN_UNLOCK_FILE=$UNLOCK "$CLI" --dir "$WORK/set" --wait --count 1 -p "$WORK/dev/vk*" \
        --serve 0 --log "$WORK/st.jsonl" >"$WORK/st.out" 2>"$WORK/st.err" &
    local station=$!
    track "$station"
    wait_until 20 grep -qs "serving the live view at " "$WORK/st.err"
    URL=$(sed -n 's/^flashlyn-cli: serving the live view at //p' "$WORK/st.err" | head -n1)
    fetch() { python3 -c 'import sys,urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1] + "api/status", timeout=10).read().decode())' "$URL"; }
    fetch >"$WORK/status1.json"
    FLASHLYN_UNLOCK_FILE=$UNLOCK start_sim_link "$WORK/dev/vk1" "$WORK/st.sim" --report "$WORK/st.json" \
        --timeout 60 --idle 30
    local display=$sim_pid
    wait_until 30 grep -qs completed "$WORK/st.jsonl"
    fetch >"$WORK/status2.json"
    wait_until 30 ended "$station" || kill -INT "$station"
    wait "$station"
    STATION_STATUS=$?
    sim_pid=$display
    end_sim 0
    keep "$WORK"/st.{out,err,jsonl,sim,json} "$WORK"/status{1,2}.json
}
fixture_station
expect "a station with --serve on the file's text: served, its display clean, both statuses read" '
    cat "$WORK/st.err"
    [ -n "$URL" ] && [ "$STATION_STATUS" = 0 ] && [ "$(verdict "$WORK/st.json")" = clean ] &&
        grep -q "\"ports\"" "$WORK/status1.json" && grep -q "completed" "$WORK/status2.json"'

expect "the text is in none of the runs' outputs, logs, reports, traces and web answers" '
    ls "$WORK/seen"
    for f in agree.out agree.err agree.jsonl agree.json agree.trace agree.sim h.out v.err ex.err \
        st.err st.jsonl status1.json status2.json; do
        [ -s "$(echo "$WORK"/seen/*."$f")" ] || { echo "no $f"; exit 1; }
    done
    ! grep -rlF "$TEXT" "$WORK/seen"'

exit
