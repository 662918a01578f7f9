#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli: exit statuses of real processes, whole
# downloads into a pseudo-terminal, names that are no port, two programs on
# one port, Ctrl-C and the other signals, and a smoke test of
# flashlyn-cli.exe under Wine.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# Each check is `expect NAME BODY`: the body runs the program and asserts,
# in a subshell of its own; what several checks look at is made before them
# by a fixture_* function.
# The bodies of the checks read variables set here, inside their quotes; the
# plumbing sets reply, colour, app_status and pty_port:
# shellcheck disable=SC2034,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test cli 2 "$@"
EXE=$WIN/flashlyn-cli.exe

need native-release "$CLI"
make_tmp WORK
# The port locks of these runs, apart from the system's.
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR"

# A directory holding command sets of these sizes (data records each).
make_dir() {
    local dir=$1
    shift
    mkdir -p "$dir"
    local spec
    for spec in "$@"; do
        "$HERE/make_cmdset.py" "$dir/${spec%%:*}" "$dir/${spec%%:*}.kept" "${spec##*:}"
    done
}

# A build with the placeholder unlock text, such as these tests', says so as
# each download starts: the checks of the other lines leave that line out
# (the last section checks it).
NOTE="flashlyn-cli: this build talks only to the virtual display: its unlock text is the placeholder"
without_note() { grep -vxF -e "$NOTE" -e "$NOTE"$'\r' || true; }

# Texts the bodies compare, kept out of their quotes.
NL=$'\n'
CANT_OPEN="Can't open the communication port"
STOP=$'power off and power on the device,\nand then,  restart downloading !'

# said: inside a check's body, what the last run gave, for a failure to show.
said() {
    [ -z "$E2E_IN_BODY" ] ||
        printf 'status %s\n-- standard output:\n%s\n-- standard error:\n%s\n' "$STATUS" "$OUT" "$ERR"
}
# Runs the program; sets STATUS, OUT and ERR.
# Each run captures into new files: a process that outlives an earlier run
# (under Wine, the helpers of a session still ending) writes on through that
# run's descriptor, at that run's offset, and would overwrite this run's lines.
run_cli() {
    rm -f "$WORK/out" "$WORK/err"
    "$@" >"$WORK/out" 2>"$WORK/err"
    STATUS=$?
    OUT=$(cat "$WORK/out")
    ERR=$(without_note <"$WORK/err")
    said
}
# bytes_sent SET_DIR [--prefix]: the pseudo-terminal got the kept records of
# the command set (or a beginning of them).
bytes_sent() { "$HERE/expect_bytes.py" "$NATIVE" "$1/DEMO_V1.C1F.kept" "$WORK/got" "${@:2}"; }

# expect_status NAME STATUS ERR_START CMD...: CMD ends with STATUS, its
# standard error beginning with ERR_START.
expect_status() {
    local name=$1 want=$2 first_err=$3
    shift 3
    local cmd=("$@")
    expect "$name: exit status $want, '$first_err'" '
        run_cli "${cmd[@]}"
        [ "$STATUS" = "$want" ] && [ "${ERR:0:${#first_err}}" = "$first_err" ]'
}

# --- the command line -------------------------------------------------------
expect "--version" '
    run_cli "$CLI" --version
    [ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ]'
expect "--help" '
    run_cli "$CLI" --help
    [ "$STATUS" = 0 ] && [[ "$OUT" == "usage: flashlyn-cli"* ]] && [[ "$OUT" == *"Exit status:"* ]]'

# --- each exit status from a real process --------------------------------
fixture_command_set_folders() {
    make_dir "$WORK/one" DEMO_V1.C1F:5
    make_dir "$WORK/two" DEMO_V1.C1F:5 OTHER_V2.C1F:5
    make_dir "$WORK/none"
    mkdir -p "$WORK/empty" && : >"$WORK/empty/DEMO_V1.C1F"
}
fixture_command_set_folders
expect_status "usage" 1 "flashlyn-cli: unknown option '--sett'" "$CLI" --sett x
expect_status "several sets" 1 "flashlyn-cli: 2 command sets here" "$CLI" --dir "$WORK/two" --port /dev/null
if [ ! -e /dev/vkpdx ]; then
    expect_status "no device" 2 "No USB interface detected !" "$CLI" --dir "$WORK/one"
fi
expect_status "no command set" 3 "No command set in the current fold!" "$CLI" --dir "$WORK/none" --port /dev/null
expect_status "unknown set" 3 "flashlyn-cli: no command set 'X' here" "$CLI" --dir "$WORK/two" --set X --port /dev/null
expect_status "empty file" 4 "Zera length of file, or too large file !" "$CLI" --dir "$WORK/empty" --port /dev/null
expect_status "no such port" 5 "$CANT_OPEN
flashlyn-cli: $WORK/missing: No such file or directory; is the display connected" "$CLI" --dir "$WORK/one" --port "$WORK/missing"
# A terminal whose output is suspended takes no byte: the first write times out.
start_reader "$WORK/pty" "$WORK/got" --stopped
expect_status "write fails" 6 "Data writing error!" "$CLI" --dir "$WORK/one" --port "$pty_port" --quiet
stop_reader

# --- names that are no port: refused before anything is sent ---------------
fixture_names_that_are_no_port() {
    printf 'as it was' >"$WORK/firmware.bin"
    mkfifo "$WORK/fifo"
}
fixture_names_that_are_no_port
for spec in "/dev/full|is a character device but not a terminal, so not a serial port" \
    "$WORK/firmware.bin|is a regular file, not a serial port" \
    "$WORK/fifo|is a FIFO (named pipe), not a serial port"; do
    expect_status "not a port: ${spec%%|*}" 5 "$CANT_OPEN
flashlyn-cli: ${spec%%|*}: ${spec#*|}" "$CLI" --dir "$WORK/one" --port "${spec%%|*}" --quiet
done
expect "not a port: the file is unchanged" '[ "$(cat "$WORK/firmware.bin")" = "as it was" ]'

# --- list and check need no display --------------------------------------
expect "--list" '
    run_cli "$CLI" --list --dir "$WORK/two"
    [ "$STATUS" = 0 ] && [[ "$OUT" == *"DEMO          DEMO_V1.C1F   6"* ]] &&
        [[ "$OUT" == *"OTHER         OTHER_V2.C1F  6"* ]]'
expect "--check" '
    run_cli "$CLI" --check other --dir "$WORK/two"
    [ "$STATUS" = 0 ] && [[ "$OUT" == *"kept lines     6 (5 data records below 2E80, 1 end-of-file)"* ]]'

# --- a whole download into a pseudo-terminal ------------------------------
# The download's run, looked at by the two checks after it: its output in
# dl.out and dl.err, the bytes in dl.got.
fixture_download_into_a_pseudo_terminal() {
    make_dir "$WORK/dl" DEMO_V1.C1F:60
    start_reader "$WORK/pty" "$WORK/dl.got"
    "$CLI" --dir "$WORK/dl" --port "$pty_port" >"$WORK/dl.out" 2>"$WORK/dl.err"
    DL_STATUS=$?
    stop_reader
}
fixture_download_into_a_pseudo_terminal
# The progress and the dialog's message on standard error; standard output
# holds the summary line alone.
expect "download into a pseudo-terminal: status 0, the bytes, the progress lines on standard error" '
    STATUS=$DL_STATUS OUT=$(cat "$WORK/dl.out") ERR=$(without_note <"$WORK/dl.err")
    said
    [ "$STATUS" = 0 ] && [ "${ERR##*$NL}" = "Firmware downloading completed !" ] &&
        "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/dl.got" &&
        [[ "$ERR" == *"Downloading firmware <DEMO_V1.C1F> ...... 100%  61/61 lines"* ]] &&
        [ "$(wc -l <"$WORK/dl.out")" = 1 ]'
# The summary's CRC-32 is that of the image the kept records make.
DL_CRC=$("$ROOT/tests/e2e/sim/simcheck.py" image-crc "$WORK/dl/DEMO_V1.C1F")
expect "download: the summary line with the image's CRC-32 $DL_CRC" '
    OUT=$(cat "$WORK/dl.out")
    echo "${OUT##*$NL}"
    summary="flashlyn-cli: completed DEMO_V1.C1F: 61 lines, $(($(stat -c %s "$WORK/dl.got"))) bytes, "
    [[ "${OUT##*$NL}" == "$summary"*" s, image CRC-32 $DL_CRC" ]]'

# --- a command set the checks refuse: nothing reaches the port --------------------
# Data record 3 (line 4 of the file) has a wrong checksum.
fixture_refused_set() {
    mkdir -p "$WORK/bad" && "$HERE/make_cmdset.py" "$WORK/bad/DEMO_V1.C1F" "$WORK/bad/DEMO_V1.C1F.kept" 20 --bad-checksum
}
fixture_refused_set
FINDING="flashlyn-cli: DEMO_V1.C1F line 4: wrong checksum"
expect "refused set: status 4, the line and why, nothing on the pseudo-terminal" '
    start_reader "$WORK/pty" "$WORK/got"
    run_cli "$CLI" --dir "$WORK/bad" --port "$pty_port"
    stop_reader
    echo "$(stat -c %s "$WORK/got") bytes reached the pseudo-terminal"
    [ "$STATUS" = 4 ] &&
        [ "$ERR" = "$FINDING${NL}flashlyn-cli: DEMO_V1.C1F: refused, nothing was sent; --force sends it as it is" ] &&
        [ ! -s "$WORK/got" ] && [ -z "$OUT" ]'
expect "--check of the refused set: status 4 and the same finding" '
    run_cli "$CLI" --check demo --dir "$WORK/bad"
    [ "$STATUS" = 4 ] && [ "$ERR" = "$FINDING" ] && [[ "$OUT" == *"checksums      1 wrong"* ]]'
expect "--force: the refused set is sent as it is, status 0" '
    start_reader "$WORK/pty" "$WORK/got"
    run_cli "$CLI" --dir "$WORK/bad" --port "$pty_port" --force --quiet
    stop_reader
    [ "$STATUS" = 0 ] && [ "${ERR%%$NL*}" = "$FINDING" ] && bytes_sent "$WORK/bad"'

# --- two programs on one port ----------------------------------------------
# lockdev's name: the name below /dev/, '/' as '_'.
lock_name() { local below=${1#/dev/}; echo "LCK..${below//\//_}"; }
# The second starts once the first holds the port's lock, refuses at once and
# sends nothing: the display gets the first's bytes exactly once.
expect "two programs on one port: the second exits 5 naming the first, which completes alone" '
    start_reader "$WORK/pty" "$WORK/got"
    lock=$FLASHLYN_LOCK_DIR/$(lock_name "$pty_port")
    "$CLI" --dir "$WORK/dl" --port "$pty_port" --quiet >"$WORK/out1" 2>"$WORK/err1" &
    first=$!
    took=1
    wait_until 10 test -e "$lock" || { took=0; echo "the first took no lock"; }
    run_cli "$CLI" --dir "$WORK/dl" --port "$pty_port" --quiet
    wait "$first"
    first_status=$?
    stop_reader
    echo "the first: status $first_status, $(cat "$WORK/err1")"
    # The dialog text, the reason, then the ports there are.
    [ "$took" = 1 ] && [ "$STATUS" = 5 ] &&
        [ "${ERR%%${NL}flashlyn-cli: ports found:*}" = "$CANT_OPEN${NL}flashlyn-cli: $pty_port: in use by process $first (lock file $lock)" ] &&
        [ "$first_status" = 0 ] && bytes_sent "$WORK/dl" &&
        { [ ! -e "$lock" ] || { echo "the lock outlived the download"; false; }; }'

# A relative --port is from where the program started, not from --dir.
expect "relative --port with --dir" '
    start_reader "$WORK/pty" "$WORK/got"
    run_cli bash -c "cd \"\$1\" && exec \"\$2\" --dir dl --port ./pty --quiet" - "$WORK" "$CLI"
    stop_reader
    [ "$STATUS" = 0 ] && bytes_sent "$WORK/dl"'

# --- Ctrl-C: the Stop press -------------------------------------------------
# stop_press SIGNAL SET_DIR [BETWEEN]: a download from SET_DIR, and once some
# lines are out (entry command and unlock text are 25 bytes) the signal;
# BETWEEN, a command, runs just before it. Sets STATUS and ERR, and
# LINES_OUT (0 when no lines had come before the signal).
stop_press() {
    start_reader "$WORK/pty" "$WORK/got"
    "$CLI" --dir "$2" --port "$pty_port" --quiet >"$WORK/out" 2>"$WORK/err" &
    local child=$!
    LINES_OUT=1
    wait_until 10 has_bytes "$WORK/got" 400 || { LINES_OUT=0; echo "no lines arrived"; }
    ${3:-}
    kill -"$1" "$child"
    wait "$child"
    STATUS=$?
    stop_reader
    OUT=""
    ERR=$(without_note <"$WORK/err")
    said
}
expect "Ctrl-C: status 130, the Stop message, a prefix of the bytes" '
    stop_press INT "$WORK/dl"
    [ "$LINES_OUT" = 1 ] && [ "$STATUS" = 130 ] && [ "$ERR" = "$STOP" ] && bytes_sent "$WORK/dl" --prefix'

# A Stop press whose reload fails still stops: the loader's message, then
# the Stop message.
expect "Ctrl-C whose reload fails: the loader's message, the Stop message, status 130" '
    cp -r "$WORK/dl" "$WORK/gone"
    stop_press INT "$WORK/gone" "rm $WORK/gone/DEMO_V1.C1F"
    [ "$LINES_OUT" = 1 ] && [ "$STATUS" = 130 ] &&
        [ "$ERR" = "The firmware file: <DEMO_V1.C1F> is NOT in the directory !!$NL$STOP" ] &&
        bytes_sent "$WORK/dl" --prefix'

# SIGTERM and SIGHUP are Stop presses too, with their own statuses.
for sig in TERM:143 HUP:129; do
    expect "SIG${sig%%:*}: status ${sig##*:}, the Stop message, a prefix of the bytes" '
        stop_press "${sig%%:*}" "$WORK/dl"
        [ "$LINES_OUT" = 1 ] && [ "$STATUS" = "${sig##*:}" ] && [ "$ERR" = "$STOP" ] && bytes_sent "$WORK/dl" --prefix'
done

# --- signals close together over four ports --------------------------------
# A closed terminal window sends SIGHUP twice, a hurried hand presses Ctrl-C
# twice, Ctrl-\ sends SIGQUIT: every unit under way still ends with its
# record in the log and its lock given up, and the first signal's status is
# the exit status. The signals go once every display took its entry command
# and unlock text (25 bytes) and the ports' locks are there (one or two
# files each).
# start_readers N PREFIX: N readers as start_reader's, on PREFIX1..PREFIXN,
# their bytes in PREFIXi.got; the terminals in pty_ports, the readers in reader_pids.
start_readers() {
    local i
    pty_ports=() reader_pids=()
    for ((i = 1; i <= $1; i++)); do
        start_reader "$2$i" "$2$i.got"
        pty_ports+=("$pty_port") reader_pids+=("$reader_pid")
    done
}
stop_readers() {
    local pid
    for pid in "${reader_pids[@]}"; do end_pid "$pid"; done
    reader_pid=""
}
# every_file_has N FILE...: each file holds N bytes at least.
every_file_has() {
    local n=$1 f
    shift
    for f in "$@"; do has_bytes "$f" "$n" || return 1; done
}
# send_signals PID GAP_MS SIGNAL...: the signals to PID, GAP_MS apart; a
# later one may find the program ended already.
send_signals() {
    python3 -c 'import os, signal, sys, time
pid, gap = int(sys.argv[1]), float(sys.argv[2]) / 1000
for i, name in enumerate(sys.argv[3:]):
    if i:
        time.sleep(gap)
    try:
        os.kill(pid, getattr(signal, "SIG" + name))
    except ProcessLookupError:
        if not i:
            raise
        print("SIG" + name, "came after the end")' "$@"
}
# each_record LOG STATUS: four records, each of a stopped unit with STATUS, one per port.
each_record() {
    python3 -c 'import json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
print(len(records), "records:", [(r["port"], r["result"], r["exit_status"]) for r in records])
ports = {r["port"] for r in records}
sys.exit(len(records) != 4 or len(ports) != 4 or
         any(r["result"] != "stopped" or r["exit_status"] != int(sys.argv[2]) for r in records))' "$1" "$2"
}
# each_got_a_prefix: every display took a beginning of the download, whole lines.
each_got_a_prefix() {
    local i
    for i in 1 2 3 4; do
        "$HERE/expect_bytes.py" "$NATIVE" "$WORK/sig/DEMO_V1.C1F.kept" "$WORK/sigpty$i.got" --prefix || return 1
    done
}
fixture_long_download() { make_dir "$WORK/sig" DEMO_V1.C1F:200; }
fixture_long_download
# The same with the ports as a station (--wait), which would flash the next
# displays but for the signals.
for spec in "INT INT|1|130|" "HUP HUP|0.5|129|" "QUIT|0|131|" "TERM HUP QUIT INT|0.5|143|" \
    "HUP HUP|0.5|129|--wait" "INT INT|1|130|--wait"; do
    IFS='|' read -r signals gap want station <<<"$spec"
    apart=""
    [ "$signals" = "${signals% *}" ] || apart=" $gap ms apart"
    expect "four ports${station:+ as a station}, SIG${signals// / then SIG}$apart: status $want, four records, no lock left" '
        locks=$WORK/sig-locks
        rm -rf "$locks" "$WORK/sig.jsonl" && mkdir -p "$locks"
        start_readers 4 "$WORK/sigpty"
        args=()
        [ -z "$station" ] || args+=("$station")
        for port in "${pty_ports[@]}"; do args+=(-p "$port"); done
        FLASHLYN_LOCK_DIR=$locks "$CLI" --dir "$WORK/sig" -q "${args[@]}" --log "$WORK/sig.jsonl" \
            >"$WORK/out" 2>"$WORK/err" &
        child=$!
        ready=1
        wait_until 20 every_file_has 25 "$WORK"/sigpty[1-4].got || { ready=0; echo "not every display took its entry command"; }
        held=$(find "$locks" -type f | wc -l)
        # shellcheck disable=SC2086 # the signals, one word each
        send_signals "$child" "$gap" $signals
        hung=0
        wait_until 30 ended "$child" || { hung=1; kill -KILL "$child"; }
        wait "$child"
        STATUS=$?
        stop_readers
        OUT=$(cat "$WORK/out") ERR=$(without_note <"$WORK/err")
        said
        left=$(find "$locks" -type f)
        echo "locks held before the signals: $held; left: ${left:-none}"
        [ "$ready" = 1 ] && [ "$hung" = 0 ] && [ "$held" -ge 4 ] && [ "$STATUS" = "$want" ] &&
            each_record "$WORK/sig.jsonl" "$want" && [ -z "$left" ] && each_got_a_prefix'
done

# A reader of the progress (standard error) that goes away does not end the
# download, nor lose the summary line.
expect "progress into a closed pipe: the whole download, status 0, the summary line kept" '
    start_reader "$WORK/pty" "$WORK/got"
    "$CLI" --dir "$WORK/dl" --port "$pty_port" 2>&1 >"$WORK/out" | head -c 1 >/dev/null
    status=${PIPESTATUS[0]}
    stop_reader
    echo "status $status, $(cat "$WORK/out")"
    [ "$status" = 0 ] && [[ "$(cat "$WORK/out")" == "flashlyn-cli: completed DEMO_V1.C1F: 61 lines, "* ]] &&
        bytes_sent "$WORK/dl"'
# The summary line into a pipe whose reader has gone is a lost record (status 8).
expect "summary into a closed pipe: the whole download, status 8 for the summary it lost" '
    start_reader "$WORK/pty" "$WORK/got"
    "$CLI" --dir "$WORK/dl" --port "$pty_port" 2>"$WORK/err" | true
    status=${PIPESTATUS[0]}
    stop_reader
    echo "status $status, $(cat "$WORK/err")"
    [ "$status" = 8 ] &&
        [ "$(tail -n 1 "$WORK/err")" = "flashlyn-cli: cannot write standard output: Broken pipe; the summary line of this download is lost" ] &&
        bytes_sent "$WORK/dl"'

# --- several displays at once, and a station -------------------------------
# Each report's verdict and image CRC-32: "clean 7C5C44DB".
display_says() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["verdict"], r["image"]["crc32"].upper())' "$1"; }

# Three displays flashed at once; CRC is the image's CRC-32 they all took,
# which the later downloads of this set are compared with.
fixture_three_displays_at_once() {
    local i pid sims=()
    make_dir "$WORK/par" DEMO_V1.C1F:40
    for i in 1 2 3; do
        start_sim_link "$WORK/vk$i" - --report "$WORK/vk$i.json" --timeout 60 --idle 2 --quiet ||
            bad "several ports: display $i did not start"
        sims+=("$sim_pid")
    done
    run_cli "$CLI" --dir "$WORK/par" -p "$WORK/vk1" -p "$WORK/vk[23]" -q --log "$WORK/par.jsonl"
    PAR_STATUS=$STATUS PAR_OUT=$OUT PAR_ERR=$ERR
    for pid in "${sims[@]}"; do wait "$pid"; done
    crc=$(sed -n 's/.*image CRC-32 \([0-9A-F]\{8\}\)$/\1/p' <<<"$OUT" | sort -u)
}
fixture_three_displays_at_once
expect "three displays at once: each clean with CRC-32 $crc, the table, three log lines" '
    STATUS=$PAR_STATUS OUT=$PAR_OUT ERR=$PAR_ERR
    said
    echo "the displays say: $(for i in 1 2 3; do display_says "$WORK/vk$i.json"; done)"
    [ "$STATUS" = 0 ] && [ "$(wc -l <"$WORK/par.jsonl")" = 3 ] && [ -n "$crc" ] &&
        [ "$(for i in 1 2 3; do display_says "$WORK/vk$i.json"; done | sort -u)" = "clean $crc" ] &&
        [ "$(grep -c "  completed  " <<<"$OUT")" = 3 ]'

# The station waits for the display's path to come (inotify), flashes it,
# waits for it to go, and flashes the next one.
expect "station: two displays one after the other on one path, both clean, then its end" '
    "$CLI" --dir "$WORK/par" --wait --count 2 -p "$WORK/st" -q >"$WORK/st.out" 2>"$WORK/st.err" &
    station=$!
    started=1
    for unit in 1 2; do
        start_sim_link "$WORK/st" - --report "$WORK/st$unit.json" --timeout 60 --idle 2 --quiet ||
            { started=0; echo "display $unit did not start"; }
        end_sim 60
    done
    wait_until 20 ended "$station" || { echo "the station did not end"; kill -INT "$station"; }
    wait "$station"
    STATUS=$? OUT=$(cat "$WORK/st.out") ERR=$(cat "$WORK/st.err")
    said
    echo "the displays say $(display_says "$WORK/st1.json"), $(display_says "$WORK/st2.json")"
    [ "$started" = 1 ] && [ "$STATUS" = 0 ] && [ "$(grep -c "^flashlyn-cli: unit [12] on $WORK/st: completed" <<<"$OUT")" = 2 ] &&
        [ "$(display_says "$WORK/st1.json")" = "clean $crc" ] && [ "$(display_says "$WORK/st2.json")" = "clean $crc" ]'

# A second station started on the port the first is flashing takes that
# display for the first's, even once the first gives the lock up with the
# display still there (it stays two quiet seconds): one download reaches it,
# one record; the next display to come there is the second's.
expect "station: a second station on a port the first is flashing: one download of that display, one record; the next display is the second's" '
    started=1
    start_sim_link "$WORK/busy" - --report "$WORK/busy1.json" --timeout 60 --idle 2 --quiet || { started=0; echo "display 1 did not start"; }
    busy_sim=$sim_pid
    lock=$FLASHLYN_LOCK_DIR/$(lock_name "$(readlink "$WORK/busy")")
    "$CLI" --dir "$WORK/par" --wait --count 1 -p "$WORK/busy" -q --log "$WORK/busy1.jsonl" >"$WORK/busy1.out" 2>"$WORK/busy1.err" &
    first=$!
    wait_until 10 test -e "$lock" || { started=0; echo "the first took no lock"; }
    "$CLI" --dir "$WORK/par" --wait --count 1 -p "$WORK/busy" --log "$WORK/busy2.jsonl" >"$WORK/busy2.out" 2>"$WORK/busy2.err" &
    second=$!
    wait_until 30 ended "$first" || { kill "$first"; echo "the first did not end"; }
    wait "$first"
    first_status=$?
    sim_pid=$busy_sim
    end_sim 60
    start_sim_link "$WORK/busy" - --report "$WORK/busy2.json" --timeout 60 --idle 2 --quiet || { started=0; echo "display 2 did not start"; }
    wait_until 30 ended "$second" || { kill "$second"; echo "the second did not end"; }
    wait "$second"
    STATUS=$? OUT=$(cat "$WORK/busy2.out") ERR=$(without_note <"$WORK/busy2.err")
    end_sim 60
    said
    echo "the first: status $first_status, $(cat "$WORK/busy1.out")"
    echo "the displays say $(display_says "$WORK/busy1.json"), $(display_says "$WORK/busy2.json")"
    [ "$started" = 1 ] && [ "$first_status" = 0 ] && [ "$STATUS" = 0 ] &&
        [ "$(display_says "$WORK/busy1.json")" = "clean $crc" ] && [ "$(display_says "$WORK/busy2.json")" = "clean $crc" ] &&
        [ "$(wc -l <"$WORK/busy1.jsonl")" = 1 ] && grep -q "\"result\":\"completed\"" "$WORK/busy1.jsonl" &&
        [ "$(wc -l <"$WORK/busy2.jsonl")" = 1 ] && grep -q "\"result\":\"completed\"" "$WORK/busy2.jsonl" &&
        [ "$(grep -c "^$WORK/busy: flashlyn-cli: another program is flashing the display here; waiting for it to go$" <<<"$ERR")" = 1 ] &&
        [ "$(grep -c "^$WORK/busy: flashlyn-cli: a display arrived$" <<<"$ERR")" = 1 ]'

# After a unit the station's link is repointed in one step (rename) to
# another display, the first still there: that is the next unit.
expect "station: a link repointed in one step after a unit: the new display is flashed" '
    "$CLI" --dir "$WORK/par" --wait --count 2 -p "$WORK/rp" -q --log "$WORK/rp.jsonl" >"$WORK/rp.out" 2>"$WORK/rp.err" &
    station=$!
    started=1
    start_sim_link "$WORK/rp" - --report "$WORK/rp1.json" --timeout 60 --idle 30 --quiet || { started=0; echo "display 1 did not start"; }
    first_sim=$sim_pid
    wait_until 20 grep -q "\"result\":\"completed\"" "$WORK/rp.jsonl" || { started=0; echo "no first unit"; }
    start_sim_link "$WORK/rp.next" - --report "$WORK/rp2.json" --timeout 60 --idle 2 --quiet || { started=0; echo "display 2 did not start"; }
    mv -T "$WORK/rp.next" "$WORK/rp"
    wait_until 30 ended "$station" || { kill "$station"; echo "the station did not end"; }
    wait "$station"
    STATUS=$? OUT=$(cat "$WORK/rp.out") ERR=$(cat "$WORK/rp.err")
    end_sim 60
    sim_pid=$first_sim
    end_sim 0
    said
    echo "the new display says $(display_says "$WORK/rp2.json")"
    [ "$started" = 1 ] && [ "$STATUS" = 0 ] && [ "$(grep -c "^flashlyn-cli: unit [12] on $WORK/rp: completed" <<<"$OUT")" = 2 ] &&
        [ "$(wc -l <"$WORK/rp.jsonl")" = 2 ] && [ "$(display_says "$WORK/rp2.json")" = "clean $crc" ]'

# The log holds at least N records: log_has FILE N.
log_has() { [ "$(cat "$1" 2>/dev/null | wc -l)" -ge "$2" ]; }

# The command sets' folder removed under a station and made again (a release
# put in place): the display that comes meanwhile finds no command set, its
# record saying where the station looked and why; the next one is flashed
# from the folder made again, as --list would show it.
expect "station: a folder removed and made again is found again by its path; the display between logs its reason" '
    make_dir "$WORK/rel" DEMO_V1.C1F:40
    "$CLI" --dir "$WORK/rel" --wait --count 2 -p "$WORK/rs" -q --log "$WORK/rel.jsonl" >"$WORK/rs.out" 2>"$WORK/rs.err" &
    station=$!
    started=1
    start_sim_link "$WORK/rs" - --report "$WORK/rs1.json" --timeout 60 --idle 2 --quiet || { started=0; echo "display 1 did not start"; }
    end_sim 60
    rm -rf "$WORK/rel"
    # Nothing is sent to this one: it is taken off once its record is in.
    start_sim_link "$WORK/rs" - --timeout 60 --quiet || { started=0; echo "display 2 did not start"; }
    wait_until 20 log_has "$WORK/rel.jsonl" 2 || echo "no record of display 2"
    end_sim 0
    make_dir "$WORK/rel" DEMO_V1.C1F:40
    start_sim_link "$WORK/rs" - --report "$WORK/rs3.json" --timeout 60 --idle 2 --quiet || { started=0; echo "display 3 did not start"; }
    end_sim 60
    # A station short of its count would wait on: Ctrl-C ends it.
    wait_until 20 ended "$station" || { echo "the station did not end"; kill -INT "$station"; }
    wait "$station"
    STATUS=$? OUT=$(cat "$WORK/rs.out") ERR=$(cat "$WORK/rs.err")
    said
    echo "the log: $(cat "$WORK/rel.jsonl")"
    echo "the displays say $(display_says "$WORK/rs1.json"), $(display_says "$WORK/rs3.json")"
    gone="$WORK/rel holds no command set (NAME_*.C1F): No such file or directory"
    [ "$started" = 1 ] && [ "$STATUS" = 3 ] && [ "$(wc -l <"$WORK/rel.jsonl")" = 3 ] &&
        sed -n 2p "$WORK/rel.jsonl" | grep -qF "\"result\":\"no command set\",\"exit_status\":3,\"reason\":\"$gone\"" &&
        grep -qF "$WORK/rs: flashlyn-cli: $gone" <<<"$ERR" &&
        sed -n 3p "$WORK/rel.jsonl" | grep -qF "\"result\":\"completed\"" &&
        [ "$(display_says "$WORK/rs3.json")" = "$(display_says "$WORK/rs1.json")" ] &&
        [ "$(display_says "$WORK/rs1.json")" = "clean $crc" ]'

# A command set named in Latin-1 (no UTF-8): its record leads back to the
# file, by the readable name (each such byte as \xNN) and by file_name_hex.
LATIN_SET=$'M\xdcNCHEN_V1.C1F'
expect "log: a command set named in Latin-1 leads back to its file from its record" '
    make_dir "$WORK/latin" "$LATIN_SET:5"
    start_reader "$WORK/pty" "$WORK/latin.got"
    run_cli "$CLI" --dir "$WORK/latin" --port "$pty_port" -q --log "$WORK/latin.jsonl"
    stop_reader
    echo "the log: $(cat "$WORK/latin.jsonl")"
    [ "$STATUS" = 0 ] && python3 - "$WORK/latin.jsonl" "$WORK/latin" <<"PY"
import json, os, re, sys
record = json.loads(open(sys.argv[1], encoding="utf-8").read())
name = bytes.fromhex(record["file_name_hex"])
readable = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes.fromhex(m.group(1).decode()),
                  record["file"].encode())
folder = os.fsencode(sys.argv[2])
sys.exit(0 if record["result"] == "completed" and readable == name and
         os.listdir(folder).count(name) == 1 else 1)
PY'

# --- flashlyn-cli.exe under Wine --------------------------------------------
# run_wine ARG...: run_cli for flashlyn-cli.exe under Wine in a session of its
# own (wine_session_run), which has ended when it returns. The program's
# standard output and error are files of its own: OUT and ERR hold what it
# wrote, exactly, its lines ending in CR LF (text mode); what Wine itself
# says goes to wine.log. Bounded: a Wine start-up that hangs fails here
# instead of holding the run.
run_wine() {
    wine_session_run "$WORK/out" "$WORK/err" "$WORK/wine.log" 300 "$EXE" "$@"
    OUT=$(cat "$WORK/out")
    ERR=$(without_note <"$WORK/err")
    said
    [ -z "$E2E_IN_BODY" ] || { echo "-- Wine:"; tail -n 5 "$WORK/wine.log"; }
}
# crlf_gone TEXT: the text with the CR of each CR LF taken out.
crlf_gone() { printf '%s\n' "$1" | tr -d '\r'; }
HAVE_WINE=0
[ -f "$EXE" ] && command -v wine >/dev/null && HAVE_WINE=1
if [ "$HAVE_WINE" = 1 ]; then
    [ -f "$VKPDX_SYS" ] || VKPDX_SYS=""
    make_wine_prefix "$VKPDX_SYS" || bad "the Wine prefix could not be made"
    expect "Wine --list" '
        run_wine --list --dir "$WORK/two"
        [ "$STATUS" = 0 ] && [[ "$OUT" == *"OTHER         OTHER_V2.C1F  6"* ]]'
    # A COM port of the prefix that leads to the pseudo-terminal: the
    # Windows timers, line set-up and writes end to end.
    fixture_pseudo_terminal_as_com47() {
        start_reader "$WORK/pty" "$WORK/got"
        wine_com_link 47 "$pty_port"
    }
    fixture_pseudo_terminal_as_com47
    expect "Wine download through COM47 into a pseudo-terminal" '
        run_wine --dir "$WORK/two" --set DEMO --port COM47 --quiet
        [ "$STATUS" = 0 ] && [ "$(crlf_gone "$ERR")" = "Firmware downloading completed !" ] &&
            "$HERE/expect_bytes.py" "$WIN" "$WORK/two/DEMO_V1.C1F.kept" "$WORK/got"'
    wine_com_unlink 47
    stop_reader

    # --- Wine: COM47 repointed during the erase wait ---------------------------
    # Each write cycle opens COM47 by name again: once the first terminal has
    # the entry command and the unlock text, the link is pointed at a second
    # one in one step (a rename). The next cycle finds another device there
    # and closes it untouched.
    LEAD_IN=25 # the entry command (7 bytes) and the unlock text (18)
    fixture_com47_repointed_in_the_erase_wait() {
        local run links=$WINEPREFIX/dosdevices
        start_reader "$WORK/pty-a" "$WORK/got-a"
        local reader_a=$reader_pid pty_a=$pty_port
        start_reader "$WORK/pty-b" "$WORK/got-b"
        local reader_b=$reader_pid pty_b=$pty_port
        wine_com_link 47 "$pty_a"
        rm -f "$WORK/repointed.status"
        (
            wine_session_run "$WORK/repointed.out" "$WORK/repointed.err" "$WORK/wine.log" 300 \
                "$EXE" --dir "$WORK/two" --set DEMO --port COM47 --quiet
            echo "$STATUS" >"$WORK/repointed.status"
        ) &
        run=$!
        REPOINTED=0
        if wait_until 240 has_bytes "$WORK/got-a" "$LEAD_IN"; then
            ln -sfn "$pty_b" "$links/com47.next" && mv -T "$links/com47.next" "$links/com47" && REPOINTED=1
        fi
        wait "$run"
        REPOINTED_STATUS=$(cat "$WORK/repointed.status" 2>/dev/null)
        REPOINTED_ERR=$(without_note <"$WORK/repointed.err" | tr -d '\r')
        wine_com_unlink 47
        end_pid "$reader_a"
        end_pid "$reader_b"
        reader_pid=""
    }
    fixture_com47_repointed_in_the_erase_wait
    repointed_said() {
        echo "status $REPOINTED_STATUS; standard error:"
        echo "$REPOINTED_ERR"
        echo "first terminal: $(stat -c %s "$WORK/got-a") bytes, second: $(stat -c %s "$WORK/got-b")"
    }
    expect "Wine repointed COM47: the link was pointed at the second terminal in the erase wait" '
        repointed_said; [ "$REPOINTED" = 1 ]'
    expect "Wine repointed COM47: status 9, the display changed" '
        repointed_said
        [ "$REPOINTED_STATUS" = 9 ] &&
            has "$REPOINTED_ERR" "the display changed during the download: it was not flashed; flash it again"'
    expect "Wine repointed COM47: the second terminal gets no byte" '
        repointed_said; [ "$(stat -c %s "$WORK/got-b")" = 0 ]'
    expect "Wine repointed COM47: the first got the entry command and the unlock text only" '
        repointed_said; [ "$(stat -c %s "$WORK/got-a")" = "$LEAD_IN" ]'
else
    echo "cli: no $EXE or no Wine; Windows smoke test skipped" >&2
fi

# --- one display, one download; what is no display ---------------------------
# Two names of one display (a link and its target, a path with `.` in it,
# patterns whose names differ) are refused before anything is sent; patterns
# that overlap in the same names flash each display once.
fixture_two_displays_in_one_folder() {
    local i
    mkdir -p "$WORK/same"
    SAME_SIMS=()
    for i in 1 2; do
        start_sim_link "$WORK/same/vk$i" - --report "$WORK/same-vk$i.json" --timeout 60 --idle 2 --quiet ||
            bad "one device: display $i did not start"
        SAME_SIMS+=("$sim_pid")
    done
    TARGET=$(readlink "$WORK/same/vk1")
}
fixture_two_displays_in_one_folder
for spec in "$WORK/same/vk1|$TARGET|$WORK/same/vk1|$TARGET" \
    "$WORK/same/vk1|$WORK/same/./vk1|$WORK/same/vk1|$WORK/same/./vk1" \
    "$WORK/same/vk*|$WORK/same/./vk[12]|$WORK/same/vk1|$WORK/same/./vk1"; do
    IFS='|' read -r first second one other <<<"$spec"
    expect "one device: -p $first -p $second: status 1, both names" '
        run_cli "$CLI" --dir "$WORK/par" -q -p "$first" -p "$second"
        [ "$STATUS" = 1 ] && [ -z "$OUT" ] &&
            [ "$ERR" = "flashlyn-cli: the ports '"'"'$one'"'"' and '"'"'$other'"'"' are one device, named twice" ]'
done
run_cli "$CLI" --dir "$WORK/par" -q -p "$WORK/same/vk*" -p "$WORK/same/vk[12]"
for pid in "${SAME_SIMS[@]}"; do wait "$pid"; done
expect "one device: overlapping patterns flash each display once, clean; the refused runs sent nothing" '
    said
    echo "the displays say $(for i in 1 2; do display_says "$WORK/same-vk$i.json"; done)"
    [ "$STATUS" = 0 ] && [ "$(grep -c "  completed  " <<<"$OUT")" = 2 ] &&
        [ "$(for i in 1 2; do display_says "$WORK/same-vk$i.json"; done | sort -u)" = "clean $crc" ]'

# The pseudo-terminal multiplexer, by its name, a link or a pattern, is no
# display: each open of it would make a new terminal that nobody reads.
PTMX="is the pseudo-terminal multiplexer (each open makes a new terminal), not a serial port"
ln -s /dev/ptmx "$WORK/ttyVK0"
for port in /dev/ptmx "$WORK/ttyVK0"; do
    expect_status "not a port: $port" 5 "$CANT_OPEN
flashlyn-cli: $port: $PTMX" "$CLI" --dir "$WORK/one" --port "$port" --quiet
done
expect "not a port: -p '/dev/pt*' completes nothing" '
    run_cli "$CLI" --dir "$WORK/one" -p "/dev/pt*" --quiet
    [ "$STATUS" = 5 ] && has "$ERR" "flashlyn-cli: /dev/ptmx: $PTMX" && ! has "$OUT" "completed"'

# flashlyn-cli.exe finds every spelling of a COM port one port.
if [ "$HAVE_WINE" = 1 ]; then
    ALIAS='\\.\com47'
    expect "Wine: COM47 and $ALIAS are one port: status 1" '
        run_wine --dir "$WORK/one" -p COM47 -p "$ALIAS"
        [ "$STATUS" = 1 ] &&
            [ "$(crlf_gone "$ERR")" = "flashlyn-cli: the ports '"'"'COM47'"'"' and '"'"'$ALIAS'"'"' are one device, named twice" ]'
    # A port named by a USB device that is not plugged in fails as a COM port
    # that is not there; its record keeps the usb: name as the stable one.
    expect "Wine: a usb: name of no device plugged in: status 5, the reason, the record by that name" '
        run_wine --dir "$WORK/one" -q -p usb:0403:6001:A1 --log "$WORK/wine-usb.jsonl"
        [ "$STATUS" = 5 ] &&
            has "$(crlf_gone "$ERR")" "flashlyn-cli: usb:0403:6001:A1: no USB device of these ids is plugged in" &&
            grep -qF "\"port\":\"usb:0403:6001:A1\"" "$WORK/wine-usb.jsonl" &&
            grep -qF "\"port_by_id\":\"usb:0403:6001:A1\"" "$WORK/wine-usb.jsonl" &&
            grep -qF "\"result\":\"open failed\"" "$WORK/wine-usb.jsonl"'
fi

# --- a relative lock directory ----------------------------------------------
# FLASHLYN_LOCK_DIR relative to where the program started, not to --dir:
# two programs started there with --dir elsewhere find each other's lock.
expect "a relative FLASHLYN_LOCK_DIR is from where the program started, also with --dir" '
    mkdir -p "$WORK/rel-locks"
    start_reader "$WORK/pty" "$WORK/got"
    relock=$WORK/rel-locks/$(lock_name "$pty_port")
    # The program replaces the shell: its process id is the one started.
    relative_run=(bash -c "cd \"\$1\" && FLASHLYN_LOCK_DIR=rel-locks exec \"\$2\" --dir dl --port \"\$3\" --quiet"
        - "$WORK" "$CLI" "$pty_port")
    "${relative_run[@]}" >"$WORK/out1" 2>"$WORK/err1" &
    first=$!
    took=1
    wait_until 10 test -e "$relock" || { took=0; echo "no lock in it"; }
    run_cli "${relative_run[@]}"
    wait "$first"
    first_status=$?
    stop_reader
    echo "the first: status $first_status, $(cat "$WORK/err1")"
    [ "$took" = 1 ] && [ "$STATUS" = 5 ] && [[ "$ERR" == *"in use by process $first (lock file $relock)"* ]] &&
        [ "$first_status" = 0 ] && [ "$(without_note <"$WORK/err1")" = "Firmware downloading completed !" ] &&
        { [ ! -e "$relock" ] || { echo "the lock outlived the download"; false; }; }'

# --- the record of each display: the log and the summary line ---------------
# Each record is in the log whole or not at all, and one that could not be
# kept is status 8, said with the reason. The size limit (ulimit -f, in KiB)
# stands in for a full disk: the log holds 1000 bytes of earlier records, so
# the next one is cut short at 1024.
fixture_log_of_1000_bytes() {
    make_dir "$WORK/rec" DEMO_V1.C1F:10
    python3 -c 'import sys; print("{\"note\":\"%s\"}" % ("x" * 988))' >"$WORK/rec.jsonl"
    cp "$WORK/rec.jsonl" "$WORK/rec.before"
}
fixture_log_of_1000_bytes
expect "log on a full disk: the display completes, status 8 with the reason, the log as it was" '
    start_reader "$WORK/pty" "$WORK/got"
    run_cli bash -c "ulimit -f 1 && exec \"\$@\"" - "$CLI" --dir "$WORK/rec" --port "$pty_port" -q --log "$WORK/rec.jsonl"
    stop_reader
    echo "the log: $(stat -c %s "$WORK/rec.jsonl") bytes"
    [ "$STATUS" = 8 ] &&
        [ "$(tail -n 1 "$WORK/err")" = "flashlyn-cli: cannot write the log '"'"'$WORK/rec.jsonl'"'"': File too large; the record of this download is lost" ] &&
        cmp -s "$WORK/rec.jsonl" "$WORK/rec.before" &&
        [[ "$OUT" == "flashlyn-cli: completed DEMO_V1.C1F: 11 lines, "* ]] && bytes_sent "$WORK/rec"'
# With room again, the next record is whole on a line of its own.
expect "log with room again: the next record whole on its own line" '
    start_reader "$WORK/pty" "$WORK/got"
    run_cli "$CLI" --dir "$WORK/rec" --port "$pty_port" -q --log "$WORK/rec.jsonl"
    stop_reader
    [ "$STATUS" = 0 ] && [ "$(head -c 1000 "$WORK/rec.jsonl")" = "$(cat "$WORK/rec.before")" ] &&
        python3 -c "import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; sys.exit(len(r) != 2 or r[1][\"result\"] != \"completed\")" "$WORK/rec.jsonl"'

# Standard output on a full device: the summary line is lost, and said.
expect "summary line into /dev/full: status 8 with the reason" '
    start_reader "$WORK/pty" "$WORK/got"
    "$CLI" --dir "$WORK/rec" --port "$pty_port" -q >/dev/full 2>"$WORK/err"
    status=$?
    stop_reader
    echo "status $status, $(cat "$WORK/err")"
    [ "$status" = 8 ] && [ "$(without_note <"$WORK/err")" = "Firmware downloading completed !
flashlyn-cli: cannot write standard output: No space left on device; the summary line of this download is lost" ]'

# Only files are logs: a FIFO (whose open would wait for a reader), the
# display's port (which would take the record as bytes) by its name and by
# the pseudo-terminal's are refused at once, before anything is sent. The
# display then takes a whole download: nothing reached it before.
fixture_display_and_logs_that_are_no_file() {
    mkfifo "$WORK/log.fifo"
    start_sim_link "$WORK/vkl" "$WORK/vkl.txt" --report "$WORK/vkl.json" --timeout 60 --idle 2 --quiet ||
        bad "logs that are no file: the display did not start"
}
fixture_display_and_logs_that_are_no_file
for spec in "$WORK/log.fifo|is a FIFO (named pipe), not a regular file" \
    "$WORK/vkl|is the display's port, not a file" \
    "$(readlink "$WORK/vkl")|is a character device, not a regular file"; do
    expect "no file as the log: ${spec%%|*}: status 1, '${spec#*|}'" '
        run_cli timeout 10 "$CLI" --dir "$WORK/rec" --port "$WORK/vkl" -q --log "${spec%%|*}"
        [ "$STATUS" = 1 ] && [ "$ERR" = "flashlyn-cli: cannot write the log '"'"'${spec%%|*}'"'"': ${spec#*|}" ]'
done
run_cli "$CLI" --dir "$WORK/rec" --port "$WORK/vkl" -q --log "$WORK/vkl.jsonl"
end_sim 60
# shellcheck disable=SC2154 # sim_status: end_sim's
expect "no file as the log: the display then takes one clean download" '
    said
    echo "display $sim_status"
    [ "$STATUS" = 0 ] && [ "$sim_status" = 0 ] && [ "$(wc -l <"$WORK/vkl.jsonl")" = 1 ]'

# --- a display lost in its lines -------------------------------------------------
# The display goes (its simulator ends, its port with it) while the lines go
# out: no port that never opened, but a display left erased; status 7, where
# it stopped, what to do, and the log's line of it.
fixture_display_lost_in_its_lines() {
    make_dir "$WORK/lost" DEMO_V1.C1F:200
    start_sim_link "$WORK/lost-vk" - --timeout 60 --idle 30 --quiet || bad "lost display: the display did not start"
    local lost_sim=$sim_pid lost_cli
    "$CLI" --dir "$WORK/lost" --port "$WORK/lost-vk" --log "$WORK/lost.jsonl" >"$WORK/lost.out" 2>"$WORK/lost.err" &
    lost_cli=$!
    track "$lost_cli"
    wait_until 20 grep -q ' 10%  [0-9]*/201 lines' "$WORK/lost.err" || bad "lost display: no lines went out"
    kill "$lost_sim"
    wait "$lost_sim"
    wait "$lost_cli"
    LOST_STATUS=$?
    LOST_AT=$(without_note <"$WORK/lost.err" |
        sed -n 's/^flashlyn-cli: DEMO_V1.C1F: the display was lost at line \([0-9]*\) of 201, .*/\1/p')
}
fixture_display_lost_in_its_lines
expect "lost display: status 7, stopped at line $LOST_AT of 201, what to do, and the log's failed_line" '
    STATUS=$LOST_STATUS OUT=$(cat "$WORK/lost.out") ERR=$(without_note <"$WORK/lost.err")
    said
    echo "the log: $(cat "$WORK/lost.jsonl")"
    [ "$STATUS" = 7 ] && grep -qxF "$CANT_OPEN" <<<"$ERR" && [ -n "$LOST_AT" ] &&
        has "$ERR" "(${WORK}/lost-vk: " && has "$ERR" "flashlyn-cli: the display is erased and partly written: reconnect it" &&
        ! has "$ERR" "is this its name?" && ! has "$ERR" "ports found" &&
        [ "$LOST_AT" -gt 20 ] &&
        grep -q "\"result\":\"display lost\",\"exit_status\":7,\"failed_line\":$LOST_AT,\"reason\":\"DEMO_V1.C1F: the display was lost at line $LOST_AT of 201" "$WORK/lost.jsonl"'

# --- option conventions; why the start-up ended; the placeholder build ---------
# Letters bundle and a long option may be shortened, as with getopt; a wrong
# command line is its one reason and a pointer to --help.
expect "-ld DIR: -l and -d in one" '
    run_cli "$CLI" -ld "$WORK/two"
    [ "$STATUS" = 0 ] && has "$OUT" "OTHER_V2.C1F"'
expect "--vers: --version" '
    run_cli "$CLI" --vers
    [ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ]'
AMBIGUOUS="flashlyn-cli: option '--po' is ambiguous: it may be '--port' or '--ports'
Try 'flashlyn-cli --help' for more."
expect "--po: refused naming both options, then only the pointer to --help" '
    run_cli "$CLI" --po x
    [ "$STATUS" = 1 ] && [ -z "$OUT" ] && [ "$ERR" = "$AMBIGUOUS" ]'

# The line after the dialog's message: where it looked, what it found, what next.
if [ ! -e /dev/vkpdx ]; then
    expect "no device: the path, the system's reason, the next step" '
        run_cli "$CLI" --dir "$WORK/one"
        [ "$STATUS" = 2 ] && [ "$ERR" = "No USB interface detected !
flashlyn-cli: /dev/vkpdx: No such file or directory; is the display connected? check the udev rule that names it /dev/vkpdx, or give its port with --port; --ports lists the ports a display may be on" ]'
fi
expect "no command set: the directory and what it holds" '
    mkdir -p "$WORK/others" && : >"$WORK/others/readme.txt" && : >"$WORK/others/DEMO_V1.HEX"
    run_cli "$CLI" --dir "$WORK/others" --port /dev/null
    [ "$STATUS" = 3 ] && [ "$ERR" = "No command set in the current fold!
flashlyn-cli: $WORK/others holds no command set (NAME_*.C1F), only 2 other files; --dir names the directory of the command sets" ]'
# A command set and a directory it may not read: "Permission denied", not
# "not there". Root reads them whatever their mode: then there is nothing to see.
fixture_unreadable_command_set() {
    make_dir "$WORK/locked" DEMO_V1.C1F:5
    chmod 000 "$WORK/locked/DEMO_V1.C1F"
}
fixture_unreadable_command_set
if [ -r "$WORK/locked/DEMO_V1.C1F" ]; then
    echo "cli: this user reads files of mode 000 (root): the permission-denied checks are skipped" >&2
else
    expect "unreadable command set: status 4, Permission denied" '
        run_cli "$CLI" --dir "$WORK/locked" --port /dev/null -q
        [ "$STATUS" = 4 ] && [ "$ERR" = "The firmware file: <DEMO_V1.C1F> is NOT in the directory !!
flashlyn-cli: DEMO_V1.C1F: Permission denied" ]'
    expect "unreadable directory: status 3, Permission denied" '
        chmod 300 "$WORK/locked" # entered, not listed
        run_cli "$CLI" --dir "$WORK/locked" --port /dev/null
        chmod 700 "$WORK/locked"
        [ "$STATUS" = 3 ] && [ "$ERR" = "No command set in the current fold!
flashlyn-cli: $WORK/locked: Permission denied; --dir names the directory of the command sets" ]'
fi
chmod 700 "$WORK/locked"
chmod 600 "$WORK/locked/DEMO_V1.C1F"

# A build with the placeholder unlock text says so at -V and as the download
# starts, on standard error; another build says nothing of it.
if grep -q "kUnlockIsPlaceholder = true" "$NATIVE/generated/unlock_text.h"; then WANT=1; else WANT=0; fi
expect "-V: the placeholder's note $WANT time(s), on standard error" '
    run_cli "$CLI" -V
    cat "$WORK/err"
    [ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ] && [ "$(grep -cxF "$NOTE" "$WORK/err")" = "$WANT" ]'
expect "a download: the placeholder's note $WANT time(s), first" '
    start_reader "$WORK/pty" "$WORK/got"
    run_cli "$CLI" --dir "$WORK/one" --port "$pty_port" -q
    stop_reader
    cat "$WORK/err"
    [ "$STATUS" = 0 ] && [ "$(grep -cxF "$NOTE" "$WORK/err")" = "$WANT" ] &&
        { [ "$WANT" = 0 ] || [ "$(head -n 1 "$WORK/err")" = "$NOTE" ]; } && ! grep -q "placeholder" "$WORK/out"'
# --- the results on standard output, the station on a terminal -----------------
# `result=$(flashlyn-cli ...)` takes the summary line alone; the progress goes on.
expect "result=\$(flashlyn-cli ...): the summary line alone, the progress on standard error" '
    start_reader "$WORK/pty" "$WORK/got"
    result=$("$CLI" --dir "$WORK/rec" --port "$pty_port" 2>"$WORK/err")
    status=$?
    stop_reader
    echo "status $status, $result"
    [ "$status" = 0 ] && [[ "$result" == "flashlyn-cli: completed DEMO_V1.C1F: 11 lines, "* ]] &&
        [ "$(wc -l <<<"$result")" = 1 ] && grep -q "^Downloading firmware <DEMO_V1.C1F> ...... 100%" "$WORK/err"'

# A station whose display is lost after line 5, its standard error on a
# terminal: one bell for the failed display, its result in red where the
# terminal shows colours; none with --no-bell; TERM=dumb rings, without an
# escape sequence. Standard output, a file, gets no escape sequence. A clean
# display after it, on a second port (a new link on the first one's path
# could take the rest of the lost download), ends the station (--count 1).
# Sixty lines: the display refuses its port once it has taken line 5, and
# a download of a few lines more could be over before it does.
make_dir "$WORK/bell" DEMO_V1.C1F:60
RED_LOST=$'\e[31mdisplay lost\e[0m'
ESC=$'\e'
for spec in "xterm||1|red" "xterm|--no-bell|0|red" "dumb||1|plain"; do
    IFS='|' read -r term more rings tone <<<"$spec"
    expect "station on a terminal, TERM=$term${more:+ $more}: status 7, $rings bell(s), the result $tone, the table plain on standard output" '
        rm -f "$WORK/stn" "$WORK/stn2"
        started=1
        start_sim_link "$WORK/stn" - --refuse-open-after 5 --timeout 60 --idle 5 --quiet ||
            { started=0; echo "the display did not start"; }
        # shellcheck disable=SC2086 # $more: no option or one
        env TERM="$term" "$HERE/on_terminal.py" "$WORK/stn.shown" "$CLI" --dir "$WORK/bell" --wait \
            --count 1 -p "$WORK/stn" -p "$WORK/stn2" $more >"$WORK/stn.out" &
        station=$!
        end_sim 30
        # --count counts completed displays: the next one, clean, ends the station.
        start_sim_link "$WORK/stn2" - --timeout 60 --idle 5 --quiet ||
            { started=0; echo "the second display did not start"; }
        end_sim 60
        wait_until 30 ended "$station" || { echo "the station did not end"; kill -INT "$station"; }
        wait "$station"
        status=$?
        bells=$(tr -cd "\a" <"$WORK/stn.shown" | wc -c)
        echo "status $status, $bells bells: $(cat -v "$WORK/stn.shown")"
        echo "standard output: $(cat -v "$WORK/stn.out")"
        [ "$started" = 1 ] && [ "$status" = 7 ] && [ "$bells" = "$rings" ] &&
            { [ "$tone" != red ] || grep -qF "$RED_LOST" "$WORK/stn.shown"; } &&
            { [ "$tone" != plain ] || ! grep -q "$ESC" "$WORK/stn.shown"; } &&
            ! grep -q "$ESC" "$WORK/stn.out" && grep -q "^1  .*  display lost  " "$WORK/stn.out"'
done

# --- the station's line: patterns that keep matching, totals, the log's fields ----
# A station whose pattern matches nothing at its start takes each display that
# appears under it later. Where standard error is no terminal it says there
# when a port waits and when a display arrives, and the totals after each
# unit; a regular file among its ports is named once as no serial port; each
# record names its unit, host and version.
fixture_station_on_a_pattern_with_two_later_displays() {
    local unit pid line_sims=()
    mkdir -p "$WORK/line"
    : >"$WORK/line/plain"
    "$CLI" --dir "$WORK/par" --wait --count 2 -p "$WORK/line/vk*" -p "$WORK/line/plain" \
        --log "$WORK/line.jsonl" >"$WORK/line.out" 2>"$WORK/line.err" &
    local station=$!
    track "$station"
    LINE_WAITED=1
    wait_until 10 grep -q "^$WORK/line/plain: flashlyn-cli: waiting for a display" "$WORK/line.err" || LINE_WAITED=0
    for unit in 1 2; do
        start_sim_link "$WORK/line/vk$unit" - --report "$WORK/line$unit.json" --timeout 60 --idle 2 --quiet ||
            bad "station's line: display $unit did not start"
        line_sims+=("$sim_pid")
    done
    wait_until 30 ended "$station" || { echo "the station did not end"; kill -INT "$station"; }
    wait "$station"
    LINE_STATUS=$?
    for pid in "${line_sims[@]}"; do wait "$pid"; done
}
fixture_station_on_a_pattern_with_two_later_displays
expect "station's line: the line as it started waiting" '[ "$LINE_WAITED" = 1 ] || { cat "$WORK/line.err"; false; }'
expect "station's line: a pattern took two displays that came later, arrivals and totals said, a file named once, the log names unit, host and version" '
    STATUS=$LINE_STATUS OUT=$(cat "$WORK/line.out") ERR=$(cat "$WORK/line.err")
    said
    echo "the log: $(cat "$WORK/line.jsonl")"
    [ "$STATUS" = 0 ] && [ "$(display_says "$WORK/line1.json")" = "clean $crc" ] &&
        [ "$(display_says "$WORK/line2.json")" = "clean $crc" ] &&
        grep -q "^$WORK/line/vk1: flashlyn-cli: a display arrived$" <<<"$ERR" &&
        grep -q "^$WORK/line/vk2: flashlyn-cli: a display arrived$" <<<"$ERR" &&
        grep -q "^flashlyn-cli: 1 completed, 0 failed, 0 stopped; yield 100.0%$" <<<"$ERR" &&
        [ "$(tail -n1 <<<"$OUT")" = "2 completed, 0 failed, 0 stopped; yield 100.0%" ] &&
        [ "$(grep -c "^$WORK/line/plain: flashlyn-cli: $WORK/line/plain is a regular file, not a serial port; no display there$" <<<"$ERR")" = 1 ] &&
        [ "$(grep -c "\"unit\":[12],\"host\":\"$(hostname)\",\"version\":\"[0-9.]*\",\"port_by_id\":null,\"usb_serial\":null,\"force\":false," "$WORK/line.jsonl")" = 2 ]'

# --- --usb-id: only the display's own USB device is opened ---------------------
# The virtual display is a pseudo-terminal, no USB device: --usb-id refuses
# it before it is opened, said once; its record says why, status 5, and the
# display never sees an open.
fixture_usb_id_refuses_a_pseudo_terminal() {
    start_sim_link "$WORK/usbid" - --report "$WORK/usbid.json" --timeout 3 --quiet ||
        bad "--usb-id: the display did not start"
    run_cli "$CLI" --dir "$WORK/rec" --port "$WORK/usbid" --usb-id 0403:6001 -q --log "$WORK/usbid.jsonl"
    end_sim 30
}
fixture_usb_id_refuses_a_pseudo_terminal
expect "--usb-id on a pseudo-terminal: no USB device, not opened, status 5, the record says why" '
    said
    echo "the display: $(cat "$WORK/usbid.json")"
    echo "the log: $(cat "$WORK/usbid.jsonl")"
    line="$WORK/usbid is no USB device, not the display'"'"'s; not opened"
    [ "$STATUS" = 5 ] && [ "$(grep -cxF "flashlyn-cli: $line" <<<"$ERR")" = 1 ] &&
        python3 -c "import json,sys; r=json.load(open(sys.argv[1])); sys.exit(r[\"opens\"] != 0 or r[\"bytes\"] != 0)" "$WORK/usbid.json" &&
        python3 -c "import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; sys.exit(len(r) != 1 or r[0][\"exit_status\"] != 5 or r[0][\"reason\"] != sys.argv[2])" "$WORK/usbid.jsonl" "$line"'

# --- the firmware pinned: --sha256 and the release manifest --------------------
# A manifest of release 2.3 that lists the set with another hash refuses it
# before the entry command, --force or not: the virtual display sees no open
# and no byte, and the log's record of the refusal names the release. Listed
# with its own hash, the set is flashed clean and its record names the
# release too; the manifest's path, relative, is taken from where the
# program started, not from --dir.
fixture_pinned_set_and_its_manifests() {
    make_dir "$WORK/pin" DEMO_V1.C1F:20
    PIN_SHA=$(sha256sum "$WORK/pin/DEMO_V1.C1F" | cut -d" " -f1)
    OTHER_SHA=$(printf "%064d" 7)
    local spec name sha
    for spec in "listed:$PIN_SHA" "other:$OTHER_SHA"; do
        name=${spec%%:*} sha=${spec##*:}
        printf '{"release": "2.3", "sets": [{"file": "demo_v1.c1f", "sha256": "%s"}]}\n' "$sha" >"$WORK/$name.json"
    done
}
fixture_pinned_set_and_its_manifests
# log_field LOG KEY: KEY of the log's last record, as JSON.
log_field() { python3 -c 'import json,sys; print(json.dumps(json.loads(open(sys.argv[1]).readlines()[-1])[sys.argv[2]]))' "$1" "$2"; }
expect "pinned: a set the release lists with another hash, --force given: status 4, the display sees nothing, the record names the release" '
    rm -f "$WORK/pin.jsonl"
    started=1
    start_sim_link "$WORK/pinvk" - --report "$WORK/pin-refused.json" --timeout 60 --quiet ||
        { started=0; echo "the display did not start"; }
    run_cli "$CLI" --dir "$WORK/pin" -p "$WORK/pinvk" -q --force --release "$WORK/other.json" --log "$WORK/pin.jsonl"
    kill "$sim_pid"
    end_sim 10
    cat "$WORK/pin-refused.json"
    [ "$started" = 1 ] && [ "$STATUS" = 4 ] && [ -z "$OUT" ] &&
        [ "$ERR" = "flashlyn-cli: DEMO_V1.C1F: its SHA-256 is $PIN_SHA, not $OTHER_SHA as release '"'"'2.3'"'"' lists it; refused, nothing was sent (--force does not send a command set other than the one pinned)" ] &&
        python3 -c "import json,sys; r=json.load(open(sys.argv[1])); sys.exit(r[\"opens\"] != 0 or r[\"bytes\"] != 0)" "$WORK/pin-refused.json" &&
        [ "$(wc -l <"$WORK/pin.jsonl")" = 1 ] && [ "$(log_field "$WORK/pin.jsonl" release)" = "\"2.3\"" ] &&
        [ "$(log_field "$WORK/pin.jsonl" result)" = "\"load failed\"" ] &&
        [ "$(log_field "$WORK/pin.jsonl" exit_status)" = 4 ]'
expect "pinned: --sha256 of another hash: status 4, the display sees nothing" '
    started=1
    start_sim_link "$WORK/pinvk" - --report "$WORK/pin-sha.json" --timeout 60 --quiet ||
        { started=0; echo "the display did not start"; }
    run_cli "$CLI" --dir "$WORK/pin" -p "$WORK/pinvk" -q --sha256 "$OTHER_SHA"
    kill "$sim_pid"
    end_sim 10
    [ "$started" = 1 ] && [ "$STATUS" = 4 ] &&
        [ "$ERR" = "flashlyn-cli: DEMO_V1.C1F: its SHA-256 is $PIN_SHA, not $OTHER_SHA as --sha256 asks; refused, nothing was sent" ] &&
        python3 -c "import json,sys; r=json.load(open(sys.argv[1])); sys.exit(r[\"opens\"] != 0 or r[\"bytes\"] != 0)" "$WORK/pin-sha.json"'
expect "pinned: the set the release lists, --sha256 its own, the manifest relative to the start: flashed clean, the record names the release" '
    rm -f "$WORK/pin.jsonl"
    started=1
    start_sim_link "$WORK/pinvk" - --report "$WORK/pin-listed.json" --timeout 60 --idle 2 --quiet ||
        { started=0; echo "the display did not start"; }
    run_cli bash -c "cd \"\$1\" && shift && exec \"\$@\"" - "$WORK" "$CLI" --dir pin -p "$WORK/pinvk" -q \
        --sha256 "$PIN_SHA" --release listed.json --log "$WORK/pin.jsonl"
    end_sim 30
    echo "the display says $(display_says "$WORK/pin-listed.json"); the log: $(cat "$WORK/pin.jsonl")"
    [ "$started" = 1 ] && [ "$STATUS" = 0 ] && [ "$sim_status" = 0 ] &&
        [[ "$OUT" == "flashlyn-cli: completed DEMO_V1.C1F: 21 lines, "* ]] &&
        [ "$(log_field "$WORK/pin.jsonl" release)" = "\"2.3\"" ] &&
        [ "$(log_field "$WORK/pin.jsonl" result)" = "\"completed\"" ] &&
        [ "$(log_field "$WORK/pin.jsonl" file_sha256)" = "\"$PIN_SHA\"" ]'
expect "pinned: a manifest with a misspelt key stops the run: status 1, the key named, nothing opened" '
    printf "{\"release\": \"2.3\", \"sets\": [{\"file\": \"DEMO_V1.C1F\", \"sha265\": \"%s\"}]}\n" "$PIN_SHA" >"$WORK/misspelt.json"
    run_cli "$CLI" --dir "$WORK/pin" -p /dev/null --release "$WORK/misspelt.json"
    [ "$STATUS" = 1 ] &&
        [ "$ERR" = "flashlyn-cli: cannot use the release manifest '"'"'$WORK/misspelt.json'"'"': line 1, column 53: sets[0]: unknown key \"sha265\" (an entry of \"sets\" takes \"file\" and \"sha256\")" ]'

# --- a station whose pattern's folder is not there yet ------------------------
# It says so as it starts, goes on watching, and flashes the display that
# appears once the folder is made.
expect "station: a pattern in a folder that does not exist is said at the start; its display is flashed once the folder comes" '
    "$CLI" --dir "$WORK/par" --wait --count 1 -p "$WORK/later/vk*" -q >"$WORK/later.out" 2>"$WORK/later.err" &
    station=$!
    started=1
    wait_until 10 grep -q "waiting for a display at" "$WORK/later.err" || { started=0; echo "nothing said"; }
    mkdir "$WORK/later"
    start_sim_link "$WORK/later/vk1" - --report "$WORK/later.json" --timeout 60 --idle 2 --quiet ||
        { started=0; echo "the display did not start"; }
    wait_until 30 ended "$station" || { echo "the station did not end"; kill -INT "$station"; }
    wait "$station"
    STATUS=$? OUT=$(cat "$WORK/later.out") ERR=$(without_note <"$WORK/later.err")
    end_sim 60
    said
    echo "the display says $(display_says "$WORK/later.json")"
    [ "$started" = 1 ] && [ "$STATUS" = 0 ] && [ "$(display_says "$WORK/later.json")" = "clean $crc" ] &&
        [ "$(head -n1 <<<"$ERR")" = "flashlyn-cli: waiting for a display at $WORK/later/vk*: the folder $WORK/later does not exist: nothing can appear there until it does" ]'

# --- flashlyn-cli.exe under Wine: names beyond ASCII, the ports -------------
# Folders, command sets and a log named in Cyrillic and in Chinese: listed,
# checked (the folder from FLASHLYN_DIR, the environment's way in), and one
# downloaded through a COM port into a pseudo-terminal with its record in
# the log. Then --ports lists a COM port of the prefix in Linux's columns.
if [ "$HAVE_WINE" = 1 ]; then
    fixture_folders_named_in_cyrillic_and_chinese() {
        RU="$WORK/прошивка"  # "firmware"
        ZH="$WORK/固件"      # "firmware"
        make_dir "$RU" ДЕМО_V1.C1F:5 演示_V2.C1F:7
        make_dir "$ZH" 演示_V1.C1F:5
    }
    fixture_folders_named_in_cyrillic_and_chinese
    expect "Wine: --list of a folder named in Cyrillic, sets in Cyrillic and Chinese" '
        run_wine --list --dir "$RU"
        OUT=$(crlf_gone "$OUT")
        [ "$STATUS" = 0 ] && grep -qE "^ +[12] +ДЕМО +ДЕМО_V1\.C1F +6$" <<<"$OUT" &&
            grep -qE "^ +[12] +演示 +演示_V2\.C1F +8$" <<<"$OUT"'
    expect "Wine: --check of a set named in Chinese, its folder from FLASHLYN_DIR" '
        FLASHLYN_DIR="$RU" run_wine --check 演示
        OUT=$(crlf_gone "$OUT")
        [ "$STATUS" = 0 ] && [ "${OUT%%$NL*}" = "command set    演示 (演示_V2.C1F)" ] && has "$OUT" "checksums      all correct"'

    LOG="$WORK/журнал_日志.jsonl"  # "log" in both
    fixture_pseudo_terminal_as_com47
    expect "Wine download of a set named in Chinese through COM47, its record in a log named in Cyrillic and Chinese" '
        run_wine --dir "$ZH" --set 演示 --port COM47 --quiet --log "$LOG"
        echo "the log: $(ls "$WORK"; cat "$LOG" 2>/dev/null)"
        [ "$STATUS" = 0 ] && [ "$(crlf_gone "$ERR")" = "Firmware downloading completed !" ] &&
            has "$OUT" "flashlyn-cli: completed 演示_V1.C1F: 6 lines" &&
            "$HERE/expect_bytes.py" "$WIN" "$ZH/演示_V1.C1F.kept" "$WORK/got" &&
            [ -f "$LOG" ] && grep -q "\"file\":\"演示_V1.C1F\".*\"result\":\"completed\"" "$LOG"'
    wine_com_unlink 47
    stop_reader

    # The release manifest in flashlyn-cli.exe, whose build has no JSON
    # library: read from a path named in Cyrillic, the set it lists flashed
    # with the release in its record; one that lists another hash refuses
    # the set and the display gets nothing more.
    fixture_manifests_named_in_cyrillic() {
        local sha
        sha=$(sha256sum "$ZH/演示_V1.C1F" | cut -d" " -f1)
        printf '{"release": "2.3 выпуск", "sets": [{"file": "演示_V1.C1F", "sha256": "%s"}]}\n' "$sha" >"$RU/выпуск.json"
        printf '{"release": "2.3 выпуск", "sets": [{"file": "演示_V1.C1F", "sha256": "%064d"}]}\n' 7 >"$RU/другой.json"
    }
    fixture_manifests_named_in_cyrillic
    fixture_pseudo_terminal_as_com47
    expect "Wine: the set a release manifest lists is flashed through COM47, its record names the release; another hash refuses it" '
        rm -f "$WORK/wine-pin.jsonl"
        run_wine --dir "$ZH" --port COM47 --quiet --release "$RU/выпуск.json" --log "$WORK/wine-pin.jsonl"
        listed=$STATUS
        "$HERE/expect_bytes.py" "$WIN" "$ZH/演示_V1.C1F.kept" "$WORK/got" && sent=1 || sent=0
        run_wine --dir "$ZH" --port COM47 --quiet --release "$RU/другой.json" --log "$WORK/wine-pin.jsonl"
        cat "$WORK/wine-pin.jsonl"
        [ "$listed" = 0 ] && [ "$sent" = 1 ] && [ "$STATUS" = 4 ] &&
            has "$(crlf_gone "$ERR")" "as release '"'"'2.3 выпуск'"'"' lists it; refused, nothing was sent" &&
            "$HERE/expect_bytes.py" "$WIN" "$ZH/演示_V1.C1F.kept" "$WORK/got" &&
            [ "$(grep -c "\"release\":\"2.3 выпуск\"}" "$WORK/wine-pin.jsonl")" = 2 ] &&
            grep -q "\"result\":\"load failed\"" "$WORK/wine-pin.jsonl"'
    wine_com_unlink 47
    stop_reader

    # COM ports of the prefix as Wine publishes them: values of its Ports
    # key, which Wine's mount manager turns into ports at the session's start
    # (a dosdevices link alone is in no list of the system, and its DOS
    # device name is not there). COM48 and COM49 lead to two pseudo-terminals.
    # Only Wine's own start-ups are tried again.
    PORTS_KEY='HKLM\Software\Wine\Ports'
    start_reader "$WORK/pty-48" "$WORK/got-48"
    READER_48=$reader_pid PTY_48=$pty_port
    start_reader "$WORK/pty-49" "$WORK/got-49"
    READER_49=$reader_pid PTY_49=$pty_port
    reader_pid=""
    # Bounded: a session whose start-up hangs must not hold the run's end (a
    # value left behind only gives later sessions a COM48 on a terminal gone).
    at_exit "timeout 120 wine reg delete '$PORTS_KEY' /v COM48 /f >/dev/null 2>&1; timeout 120 wine reg delete '$PORTS_KEY' /v COM49 /f >/dev/null 2>&1; wine_wait"
    # The mount manager makes the port while the session starts, beside the
    # first program: --ports runs once the session shows COM48 in its
    # SERIALCOMM key, in that session, kept up by a station of ours that
    # waits for a port that never comes (a station needs a command set to
    # wait with). Without it each query would be a session of its own, ended
    # before the mount manager got that far. Under emulation the mount
    # manager's host dies on its way up in about one session in two, before
    # or after it made the ports; in a session where it made them they show
    # within 20 s. So a session that shows none after 25 s has its service
    # started by hand (as the driver's is, driver_up), and one that shows
    # none within 45 s is started again, six sessions in all.
    com48_made() {
        local comm
        comm=$(timeout 120 wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null)
        grep -q 'COM48' <<<"$comm" && grep -q 'COM49' <<<"$comm"
    }
    fixture_session_that_shows_com48() {
        # The value counts once the session that wrote it has saved it to the
        # prefix's registry file.
        for _ in 1 2 3; do
            timeout 300 wine reg add "$PORTS_KEY" /v COM48 /d "$PTY_48" /f >/dev/null 2>&1
            timeout 300 wine reg add "$PORTS_KEY" /v COM49 /d "$PTY_49" /f >/dev/null 2>&1
            wine_wait
            grep -qF "\"COM48\"=\"$PTY_48\"" "$WINEPREFIX/system.reg" &&
                grep -qF "\"COM49\"=\"$PTY_49\"" "$WINEPREFIX/system.reg" && break
        done
        KEEPER=""
        local try made deadline by_hand kept said
        for try in 1 2 3 4 5 6; do
            # Only its status and last words are looked at, for a note.
            wine "$EXE" --dir "$ZH" --wait -q -p COM99 >/dev/null 2>"$WORK/keeper.err" &
            KEEPER=$!
            track "$KEEPER"
            made=0
            deadline=$((SECONDS + 45))
            by_hand=$((SECONDS + 25))
            while [ "$SECONDS" -lt "$deadline" ] && ! ended "$KEEPER"; do
                if com48_made; then
                    made=1
                    break
                fi
                if [ -n "$by_hand" ] && [ "$SECONDS" -ge "$by_hand" ]; then
                    by_hand=""
                    timeout 60 wine sc start MountMgr >/dev/null 2>&1
                fi
                sleep 0.5
            done
            [ "$made" = 1 ] && break
            if ended "$KEEPER"; then
                # One of our statuses is a fault of ours; anything else a crash
                # on Wine's way up.
                wait "$KEEPER"
                kept=$?
                said=$(tr -d '\r' <"$WORK/keeper.err" | tail -n 3 | tr '\n' ' ')
                if [ "$kept" -le 8 ] || [ "$kept" = 130 ]; then
                    bad "Wine: the station that keeps the session up ended, status $kept: $said"
                    KEEPER=""
                    break
                fi
                note "the station that keeps Wine's session up crashed, status $kept (try $try): $said"
            else
                note "Wine's session made no COM48, its mount manager started by hand too (try $try): started again"
            fi
            end_pid "$KEEPER"
            KEEPER=""
            wine_wait
        done
    }
    fixture_session_that_shows_com48
    LINUX_HEADER=$("$CLI" --ports | head -1 | sed 's/  */ /g')
    expect "Wine: --ports lists the prefix's COM48 in Linux's columns" '
        wine_program "$WORK/out" "$WORK/err" "$WORK/wine.log" 300 "$EXE" --ports
        OUT=$(crlf_gone "$(cat "$WORK/out")") ERR=$(without_note <"$WORK/err")
        said
        [ "$STATUS" = 0 ] && [ "$(head -1 <<<"$OUT" | sed "s/  */ /g")" = "$LINUX_HEADER" ] &&
            grep -qE "^COM48 +serial +- +- +- +\\\\Device\\\\Serial[0-9]+$" <<<"$OUT"'
    # A pattern of COM ports matches the ports the system lists: the station
    # takes COM48 and COM49 and flashes each once.
    expect "Wine: a station of -p COM4? flashes the prefix's COM48 and COM49" '
        wine_program "$WORK/out" "$WORK/err" "$WORK/wine.log" 300 "$EXE" --dir "$WORK/two" \
            --set DEMO --wait --count 2 -q -p "COM4?"
        OUT=$(crlf_gone "$(cat "$WORK/out")") ERR=$(without_note <"$WORK/err")
        said
        [ "$STATUS" = 0 ] && grep -qE "^[12] +COM48 +completed " <<<"$OUT" &&
            grep -qE "^[12] +COM49 +completed " <<<"$OUT" &&
            [ "$(grep -cE "^[0-9]+ +COM[0-9]+ +completed " <<<"$OUT")" = 2 ] &&
            "$HERE/expect_bytes.py" "$WIN" "$WORK/two/DEMO_V1.C1F.kept" "$WORK/got-48" &&
            "$HERE/expect_bytes.py" "$WIN" "$WORK/two/DEMO_V1.C1F.kept" "$WORK/got-49"'
    end_pid "$KEEPER" 10
    wine_wait
    end_pid "$READER_48"
    end_pid "$READER_49"
fi
exit
