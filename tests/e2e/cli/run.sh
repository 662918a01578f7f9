#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli: exit statuses of real processes, whole
# downloads into a pseudo-terminal, names that are no port, two programs on
# one port, Ctrl-C and the other signals, and a smoke test of
# flashlyn-cli.exe under Wine.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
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
}

expect_status() {
    local name=$1 want=$2 first_err=$3
    shift 3
    run_cli "$@"
    if [ "$STATUS" != "$want" ]; then
        bad "$name: exit status $STATUS, expected $want ($ERR)"
    elif [ "${ERR:0:${#first_err}}" != "$first_err" ]; then
        bad "$name: standard error begins '${ERR:0:60}', expected '$first_err'"
    else
        ok "$name: exit status $want, '$first_err'"
    fi
}


# --- the command line -------------------------------------------------------
run_cli "$CLI" --version
[ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ]
verdict "--version" $? "'$OUT'"
run_cli "$CLI" --help
[ "$STATUS" = 0 ] && [[ "$OUT" == "usage: flashlyn-cli"* ]] && [[ "$OUT" == *"Exit status:"* ]]
verdict "--help" $?

# --- each exit status from a real process --------------------------------
make_dir "$WORK/one" DEMO_V1.C1F:5
make_dir "$WORK/two" DEMO_V1.C1F:5 OTHER_V2.C1F:5
make_dir "$WORK/none"
mkdir -p "$WORK/empty" && : >"$WORK/empty/DEMO_V1.C1F"
expect_status "usage" 1 "flashlyn-cli: unknown option '--sett'" "$CLI" --sett x
expect_status "several sets" 1 "flashlyn-cli: 2 command sets here" "$CLI" --dir "$WORK/two" --port /dev/null
if [ ! -e /dev/vkpdx ]; then
    expect_status "no device" 2 "No USB interface detected !" "$CLI" --dir "$WORK/one"
fi
expect_status "no command set" 3 "No command set in the current fold!" "$CLI" --dir "$WORK/none" --port /dev/null
expect_status "unknown set" 3 "flashlyn-cli: no command set 'X' here" "$CLI" --dir "$WORK/two" --set X --port /dev/null
expect_status "empty file" 4 "Zera length of file, or too large file !" "$CLI" --dir "$WORK/empty" --port /dev/null
expect_status "no such port" 5 "Can't open the communication port
flashlyn-cli: $WORK/missing: No such file or directory; is the display connected" "$CLI" --dir "$WORK/one" --port "$WORK/missing"
# A terminal whose output is suspended takes no byte: the first write times out.
start_reader "$WORK/pty" "$WORK/got" --stopped
expect_status "write fails" 6 "Data writing error!" "$CLI" --dir "$WORK/one" --port "$pty_port" --quiet
stop_reader

# --- names that are no port: refused before anything is sent ---------------
printf 'as it was' >"$WORK/firmware.bin"
mkfifo "$WORK/fifo"
for spec in "/dev/full|is a character device but not a terminal, so not a serial port" \
    "$WORK/firmware.bin|is a regular file, not a serial port" \
    "$WORK/fifo|is a FIFO (named pipe), not a serial port"; do
    expect_status "not a port: ${spec%%|*}" 5 "Can't open the communication port
flashlyn-cli: ${spec%%|*}: ${spec#*|}" "$CLI" --dir "$WORK/one" --port "${spec%%|*}" --quiet
done
[ "$(cat "$WORK/firmware.bin")" = "as it was" ]
verdict "not a port: the file is unchanged" $?

# --- list and check need no display --------------------------------------
run_cli "$CLI" --list --dir "$WORK/two"
[ "$STATUS" = 0 ] && [[ "$OUT" == *"DEMO          DEMO_V1.C1F   6"* ]] &&
    [[ "$OUT" == *"OTHER         OTHER_V2.C1F  6"* ]]
verdict "--list" $? "$OUT"
run_cli "$CLI" --check other --dir "$WORK/two"
[ "$STATUS" = 0 ] && [[ "$OUT" == *"kept lines     6 (5 data records below 2E80, 1 end-of-file)"* ]]
verdict "--check" $? "$OUT"

# --- a whole download into a pseudo-terminal ------------------------------
make_dir "$WORK/dl" DEMO_V1.C1F:60
start_reader "$WORK/pty" "$WORK/got"
run_cli "$CLI" --dir "$WORK/dl" --port "$pty_port"
stop_reader
# The progress and the dialog's message on standard error; standard output
# holds the summary line alone.
if [ "$STATUS" != 0 ] || [ "${ERR##*$'\n'}" != "Firmware downloading completed !" ]; then
    bad "download: status $STATUS, '$ERR'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "download: bytes received"
elif [[ "$ERR" != *"Downloading firmware <DEMO_V1.C1F> ...... 100%  61/61 lines"* ]]; then
    bad "download: progress lines: $ERR"
elif [ "$(wc -l <"$WORK/out")" != 1 ]; then
    bad "download: standard output holds more than the summary line: $OUT"
else
    ok "download into a pseudo-terminal: status 0, the bytes, the progress lines on standard error"
fi
# The summary's CRC-32 is that of the image the kept records make.
CRC=$("$ROOT/tests/e2e/sim/simcheck.py" image-crc "$WORK/dl/DEMO_V1.C1F")
SUMMARY="flashlyn-cli: completed DEMO_V1.C1F: 61 lines, $(($(stat -c %s "$WORK/got"))) bytes, "
[[ "${OUT##*$'\n'}" == "$SUMMARY"*" s, image CRC-32 $CRC" ]]
verdict "download: the summary line with the image's CRC-32 $CRC" $? "${OUT##*$'\n'}"

# --- a command set the checks refuse: nothing reaches the port --------------------
# Data record 3 (line 4 of the file) has a wrong checksum.
make_bad() { mkdir -p "$1" && "$HERE/make_cmdset.py" "$1/DEMO_V1.C1F" "$1/DEMO_V1.C1F.kept" 20 --bad-checksum; }
make_bad "$WORK/bad"
FINDING="flashlyn-cli: DEMO_V1.C1F line 4: wrong checksum"
start_reader "$WORK/pty" "$WORK/got"
run_cli "$CLI" --dir "$WORK/bad" --port "$pty_port"
stop_reader
if [ "$STATUS" != 4 ] || [ "$ERR" != "$FINDING"$'\n'"flashlyn-cli: DEMO_V1.C1F: refused, nothing was sent; --force sends it as it is" ]; then
    bad "refused set: status $STATUS, '$ERR'"
elif [ -s "$WORK/got" ] || [ -n "$OUT" ]; then
    bad "refused set: $(stat -c %s "$WORK/got") bytes reached the pseudo-terminal; output '$OUT'"
else
    ok "refused set: status 4, the line and why, nothing on the pseudo-terminal"
fi
run_cli "$CLI" --check demo --dir "$WORK/bad"
[ "$STATUS" = 4 ] && [ "$ERR" = "$FINDING" ] && [[ "$OUT" == *"checksums      1 wrong"* ]]
verdict "--check of the refused set: status 4 and the same finding" $? "$STATUS '$ERR'"
start_reader "$WORK/pty" "$WORK/got"
run_cli "$CLI" --dir "$WORK/bad" --port "$pty_port" --force --quiet
stop_reader
if [ "$STATUS" != 0 ] || [ "${ERR%%$'\n'*}" != "$FINDING" ]; then
    bad "--force: status $STATUS, '$ERR'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/bad/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "--force: bytes received"
else
    ok "--force: the refused set is sent as it is, status 0"
fi

# --- two programs on one port ----------------------------------------------
# The second starts once the first holds the port's lock, refuses at once and
# sends nothing: the display gets the first's bytes exactly once.
start_reader "$WORK/pty" "$WORK/got"
# lockdev's name: the name below /dev/, '/' as '_'.
lock_name() { local below=${1#/dev/}; echo "LCK..${below//\//_}"; }
LOCK=$FLASHLYN_LOCK_DIR/$(lock_name "$pty_port")
"$CLI" --dir "$WORK/dl" --port "$pty_port" --quiet >"$WORK/out1" 2>"$WORK/err1" &
FIRST=$!
track "$FIRST"
wait_until 10 test -e "$LOCK" || bad "two programs: the first took no lock"
run_cli "$CLI" --dir "$WORK/dl" --port "$pty_port" --quiet
wait "$FIRST"
FIRST_STATUS=$?
stop_reader
# The dialog's text, the reason, then the ports there are.
if [ "$STATUS" != 5 ] || [ "${ERR%%$'\n'flashlyn-cli: ports found:*}" != "Can't open the communication port
flashlyn-cli: $pty_port: in use by process $FIRST (lock file $LOCK)" ]; then
    bad "two programs: the second: status $STATUS, '$ERR'"
elif [ "$FIRST_STATUS" != 0 ] || ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "two programs: the first: status $FIRST_STATUS, $(cat "$WORK/err1"), or the bytes"
elif [ -e "$LOCK" ]; then
    bad "two programs: the lock outlived the download"
else
    ok "two programs on one port: the second exits 5 naming the first, which completes alone"
fi

# A relative --port is from where the program started, not from --dir.
start_reader "$WORK/pty" "$WORK/got"
run_cli bash -c 'cd "$1" && exec "$2" --dir dl --port ./pty --quiet' - "$WORK" "$CLI"
stop_reader
[ "$STATUS" = 0 ] && "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got"
verdict "relative --port with --dir" $? "status $STATUS, '$ERR'"

# --- Ctrl-C: the Stop press -------------------------------------------------
# A download from folder $2 in the background, once some lines are out
# (entry command and unlock text are 25 bytes); its PID in CHILD.
start_download() {
    start_reader "$WORK/pty" "$WORK/got"
    "$CLI" --dir "$2" --port "$pty_port" --quiet >"$WORK/out" 2>"$WORK/err" &
    CHILD=$!
    track "$CHILD"
    wait_until 10 has_bytes "$WORK/got" 400 || bad "$1: no lines arrived"
}
# Waits for the download to end; sets STATUS and ERR.
download_ended() {
    wait "$CHILD"
    STATUS=$?
    stop_reader
    ERR=$(without_note <"$WORK/err")
}
start_download Ctrl-C "$WORK/dl"
kill -INT "$CHILD"
download_ended
STOP=$'power off and power on the device,\nand then,  restart downloading !'
if [ "$STATUS" != 130 ] || [ "$ERR" != "$STOP" ]; then
    bad "Ctrl-C: status $STATUS, '$ERR'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got" --prefix; then
    bad "Ctrl-C: bytes received"
else
    ok "Ctrl-C: status 130, the Stop message, a prefix of the bytes"
fi

# A Stop press whose reload fails still stops: the loader's message, then
# the Stop message.
cp -r "$WORK/dl" "$WORK/gone"
start_download "Ctrl-C, reload failing" "$WORK/gone"
rm "$WORK/gone/DEMO_V1.C1F"
kill -INT "$CHILD"
download_ended
if [ "$STATUS" != 130 ] ||
    [ "$ERR" != "The firmware file: <DEMO_V1.C1F> is NOT in the directory !!"$'\n'"$STOP" ]; then
    bad "Ctrl-C, reload failing: status $STATUS, '$ERR'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got" --prefix; then
    bad "Ctrl-C, reload failing: bytes received"
else
    ok "Ctrl-C whose reload fails: the loader's message, the Stop message, status 130"
fi

# SIGTERM and SIGHUP are Stop presses too, with their own statuses.
for sig in TERM:143 HUP:129; do
    start_download "SIG${sig%%:*}" "$WORK/dl"
    kill -"${sig%%:*}" "$CHILD"
    download_ended
    if [ "$STATUS" != "${sig##*:}" ] || [ "$ERR" != "$STOP" ]; then
        bad "SIG${sig%%:*}: status $STATUS, '$ERR'"
    elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got" --prefix; then
        bad "SIG${sig%%:*}: bytes received"
    else
        ok "SIG${sig%%:*}: status ${sig##*:}, the Stop message, a prefix of the bytes"
    fi
done

# A reader of the progress (standard error) that goes away does not end the
# download, nor lose the summary line.
start_reader "$WORK/pty" "$WORK/got"
"$CLI" --dir "$WORK/dl" --port "$pty_port" 2>&1 >"$WORK/out" | head -c 1 >/dev/null
STATUS=${PIPESTATUS[0]}
stop_reader
if [ "$STATUS" != 0 ] || [[ "$(cat "$WORK/out")" != "flashlyn-cli: completed DEMO_V1.C1F: 61 lines, "* ]]; then
    bad "progress into a closed pipe: status $STATUS, '$(cat "$WORK/out")'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "progress into a closed pipe: bytes received"
else
    ok "progress into a closed pipe: the whole download, status 0, the summary line kept"
fi
# The summary line into a pipe whose reader has gone is a lost record (status 8).
start_reader "$WORK/pty" "$WORK/got"
"$CLI" --dir "$WORK/dl" --port "$pty_port" 2>"$WORK/err" | true
STATUS=${PIPESTATUS[0]}
stop_reader
if [ "$STATUS" != 8 ] || [ "$(tail -n 1 "$WORK/err")" != "flashlyn-cli: cannot write standard output: Broken pipe; the summary line of this download is lost" ]; then
    bad "summary into a closed pipe: status $STATUS, '$(cat "$WORK/err")'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "summary into a closed pipe: bytes received"
else
    ok "summary into a closed pipe: the whole download, status 8 for the summary it lost"
fi

# --- several displays at once, and a station -------------------------------
# Each report's verdict and image CRC-32: "clean 7C5C44DB".
verdict() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["verdict"], r["image"]["crc32"].upper())' "$1"; }

make_dir "$WORK/par" DEMO_V1.C1F:40
sims=()
for i in 1 2 3; do
    start_sim_link "$WORK/vk$i" - --report "$WORK/vk$i.json" --timeout 60 --idle 2 --quiet ||
        bad "several ports: display $i did not start"
    sims+=("$sim_pid")
done
run_cli "$CLI" --dir "$WORK/par" -p "$WORK/vk1" -p "$WORK/vk[23]" -q --log "$WORK/par.jsonl"
for pid in "${sims[@]}"; do wait "$pid"; done
crc=$(sed -n 's/.*image CRC-32 \([0-9A-F]\{8\}\)$/\1/p' <<<"$OUT" | sort -u)
if [ "$STATUS" != 0 ] || [ "$(wc -l <"$WORK/par.jsonl")" != 3 ] || [ -z "$crc" ]; then
    bad "several ports: status $STATUS, '$OUT' '$ERR'"
elif [ "$(for i in 1 2 3; do verdict "$WORK/vk$i.json"; done | sort -u)" != "clean $crc" ]; then
    bad "several ports: the displays say $(for i in 1 2 3; do verdict "$WORK/vk$i.json"; done)"
elif [ "$(grep -c "  completed  " <<<"$OUT")" != 3 ]; then
    bad "several ports: the table: $OUT"
else
    ok "three displays at once: each clean with CRC-32 $crc, the table, three log lines"
fi

# The station waits for the display's path to come (inotify), flashes it,
# waits for it to go, and flashes the next one.
"$CLI" --dir "$WORK/par" --wait --count 2 -p "$WORK/st" -q >"$WORK/st.out" 2>"$WORK/st.err" &
STATION=$!
track "$STATION"
for unit in 1 2; do
    start_sim_link "$WORK/st" - --report "$WORK/st$unit.json" --timeout 60 --idle 2 --quiet ||
        bad "station: display $unit did not start"
    end_sim 60
done
wait_until 20 ended "$STATION"
wait "$STATION"
STATUS=$?
OUT=$(cat "$WORK/st.out")
if [ "$STATUS" != 0 ] || [ "$(grep -c "^flashlyn-cli: unit [12] on $WORK/st: completed" <<<"$OUT")" != 2 ]; then
    bad "station: status $STATUS, '$OUT' '$(cat "$WORK/st.err")'"
elif [ "$(verdict "$WORK/st1.json")" != "clean $crc" ] || [ "$(verdict "$WORK/st2.json")" != "clean $crc" ]; then
    bad "station: the displays say $(verdict "$WORK/st1.json"), $(verdict "$WORK/st2.json")"
else
    ok "station: two displays one after the other on one path, both clean, then its end"
fi

# --- flashlyn-cli.exe under Wine --------------------------------------------
# run_wine ARG...: run_cli for flashlyn-cli.exe under Wine in a session of its
# own (wine_session_run), which has ended when it returns; what Wine itself
# says goes to wine.log, never into OUT or ERR. Bounded: a Wine start-up
# that hangs fails here instead of holding the run.
run_wine() {
    wine_session_run "$WORK/out" "$WORK/err" "$WORK/wine.log" 300 "$EXE" "$@"
    OUT=$(cat "$WORK/out")
    ERR=$(without_note <"$WORK/err")
}
if [ -f "$EXE" ] && command -v wine >/dev/null; then
    [ -f "$VKPDX_SYS" ] || VKPDX_SYS=""
    make_wine_prefix "$VKPDX_SYS" || bad "the Wine prefix could not be made"
    run_wine --list --dir "$WORK/two"
    [ "$STATUS" = 0 ] && [[ "$OUT" == *"OTHER         OTHER_V2.C1F  6"* ]]
    verdict "Wine --list" $? "$STATUS '$OUT' '$ERR'"
    # A COM port of the prefix that leads to the pseudo-terminal: the
    # Windows timers, line set-up and writes end to end.
    start_reader "$WORK/pty" "$WORK/got"
    wine_com_link 47 "$pty_port"
    run_wine --dir "$WORK/two" --set DEMO --port COM47 --quiet
    wine_com_unlink 47
    stop_reader
    ERR=$(printf '%s\n' "$ERR" | tr -d '\r')  # CR LF from text mode
    if [ "$STATUS" != 0 ] || [ "$ERR" != "Firmware downloading completed !" ]; then
        bad "Wine download: status $STATUS, '$ERR'"
    elif ! "$HERE/expect_bytes.py" "$WIN" "$WORK/two/DEMO_V1.C1F.kept" "$WORK/got"; then
        bad "Wine download: bytes received"
    else
        ok "Wine download through COM47 into a pseudo-terminal"
    fi
else
    echo "cli: no $EXE or no Wine; Windows smoke test skipped" >&2
fi

# --- one display, one download; what is no display ---------------------------
# Two names of one display (a link and its target, a path with `.` in it,
# patterns whose names differ) are refused before anything is sent; patterns
# that overlap in the same names flash each display once.
mkdir -p "$WORK/same"
same=()
for i in 1 2; do
    start_sim_link "$WORK/same/vk$i" - --report "$WORK/same-vk$i.json" --timeout 60 --idle 2 --quiet ||
        bad "one device: display $i did not start"
    same+=("$sim_pid")
done
TARGET=$(readlink "$WORK/same/vk1")
for spec in "$WORK/same/vk1|$TARGET|$WORK/same/vk1|$TARGET" \
    "$WORK/same/vk1|$WORK/same/./vk1|$WORK/same/vk1|$WORK/same/./vk1" \
    "$WORK/same/vk*|$WORK/same/./vk[12]|$WORK/same/vk1|$WORK/same/./vk1"; do
    IFS='|' read -r first second one other <<<"$spec"
    run_cli "$CLI" --dir "$WORK/par" -q -p "$first" -p "$second"
    [ "$STATUS" = 1 ] && [ -z "$OUT" ] &&
        [ "$ERR" = "flashlyn-cli: the ports '$one' and '$other' are one device, named twice" ]
    verdict "one device: -p $first -p $second: status 1, both names" $? "$STATUS '$ERR'"
done
run_cli "$CLI" --dir "$WORK/par" -q -p "$WORK/same/vk*" -p "$WORK/same/vk[12]"
for pid in "${same[@]}"; do wait "$pid"; done
if [ "$STATUS" != 0 ] || [ "$(grep -c "  completed  " <<<"$OUT")" != 2 ]; then
    bad "one device: overlapping patterns: status $STATUS, '$OUT' '$ERR'"
elif [ "$(for i in 1 2; do verdict "$WORK/same-vk$i.json"; done | sort -u)" != "clean $crc" ]; then
    bad "one device: the displays say $(for i in 1 2; do verdict "$WORK/same-vk$i.json"; done)"
else
    ok "one device: overlapping patterns flash each display once, clean; the refused runs sent nothing"
fi

# The pseudo-terminal multiplexer, by its name, a link or a pattern, is no
# display: each open of it would make a new terminal that nobody reads.
PTMX="is the pseudo-terminal multiplexer (each open makes a new terminal), not a serial port"
ln -s /dev/ptmx "$WORK/ttyVK0"
for port in /dev/ptmx "$WORK/ttyVK0"; do
    expect_status "not a port: $port" 5 "Can't open the communication port
flashlyn-cli: $port: $PTMX" "$CLI" --dir "$WORK/one" --port "$port" --quiet
done
run_cli "$CLI" --dir "$WORK/one" -p '/dev/pt*' --quiet
[ "$STATUS" = 5 ] && has "$ERR" "flashlyn-cli: /dev/ptmx: $PTMX" && ! has "$OUT" "completed"
verdict "not a port: -p '/dev/pt*' completes nothing" $? "$STATUS '$OUT' '$ERR'"

# flashlyn-cli.exe finds every spelling of a COM port one port.
if [ -f "$EXE" ] && command -v wine >/dev/null; then
    ALIAS='\\.\com47'
    run_wine --dir "$WORK/one" -p COM47 -p "$ALIAS"
    WINE_ERR=$(printf '%s\n' "$ERR" | tr -d '\r')
    [ "$STATUS" = 1 ] && [ "$WINE_ERR" = "flashlyn-cli: the ports 'COM47' and '$ALIAS' are one device, named twice" ]
    verdict "Wine: COM47 and $ALIAS are one port: status 1" $? "$STATUS '$ERR'"
fi

# --- a relative lock directory ----------------------------------------------
# FLASHLYN_LOCK_DIR relative to where the program started, not to --dir:
# two programs started there with --dir elsewhere find each other's lock.
mkdir -p "$WORK/rel-locks"
start_reader "$WORK/pty" "$WORK/got"
RELOCK=$WORK/rel-locks/$(lock_name "$pty_port")
# The program replaces the shell: its process id is the one started.
RELATIVE_RUN=(bash -c 'cd "$1" && FLASHLYN_LOCK_DIR=rel-locks exec "$2" --dir dl --port "$3" --quiet'
    - "$WORK" "$CLI" "$pty_port")
"${RELATIVE_RUN[@]}" >"$WORK/out1" 2>"$WORK/err1" &
FIRST=$!
track "$FIRST"
wait_until 10 test -e "$RELOCK" || bad "relative lock directory: no lock in it"
run_cli "${RELATIVE_RUN[@]}"
wait "$FIRST"
FIRST_STATUS=$?
stop_reader
if [ "$STATUS" != 5 ] || [[ "$ERR" != *"in use by process $FIRST (lock file $RELOCK)"* ]]; then
    bad "relative lock directory: the second: status $STATUS, '$ERR'"
elif [ "$FIRST_STATUS" != 0 ] || [ "$(without_note <"$WORK/err1")" != "Firmware downloading completed !" ]; then
    bad "relative lock directory: the first: status $FIRST_STATUS, $(cat "$WORK/err1")"
elif [ -e "$RELOCK" ]; then
    bad "relative lock directory: the lock outlived the download"
else
    ok "a relative FLASHLYN_LOCK_DIR is from where the program started, also with --dir"
fi

# --- the record of each display: the log and the summary line ---------------
# Each record is in the log whole or not at all, and one that could not be
# kept is status 8, said with the reason. The size limit (ulimit -f, in KiB)
# stands in for a full disk: the log holds 1000 bytes of earlier records, so
# the next one is cut short at 1024.
make_dir "$WORK/rec" DEMO_V1.C1F:10
python3 -c 'import sys; print("{\"note\":\"%s\"}" % ("x" * 988))' >"$WORK/rec.jsonl"
cp "$WORK/rec.jsonl" "$WORK/rec.before"
start_reader "$WORK/pty" "$WORK/got"
run_cli bash -c 'ulimit -f 1 && exec "$@"' - "$CLI" --dir "$WORK/rec" --port "$pty_port" -q --log "$WORK/rec.jsonl"
stop_reader
if [ "$STATUS" != 8 ] || [ "$(tail -n 1 "$WORK/err")" != "flashlyn-cli: cannot write the log '$WORK/rec.jsonl': File too large; the record of this download is lost" ]; then
    bad "log on a full disk: status $STATUS, '$ERR'"
elif ! cmp -s "$WORK/rec.jsonl" "$WORK/rec.before"; then
    bad "log on a full disk: the log changed to $(stat -c %s "$WORK/rec.jsonl") bytes"
elif [[ "$OUT" != "flashlyn-cli: completed DEMO_V1.C1F: 11 lines, "* ]] ||
    ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/rec/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "log on a full disk: the download: '$OUT'"
else
    ok "log on a full disk: the display completes, status 8 with the reason, the log as it was"
fi
# With room again, the next record is whole on a line of its own.
start_reader "$WORK/pty" "$WORK/got"
run_cli "$CLI" --dir "$WORK/rec" --port "$pty_port" -q --log "$WORK/rec.jsonl"
stop_reader
[ "$STATUS" = 0 ] && [ "$(head -c 1000 "$WORK/rec.jsonl")" = "$(cat "$WORK/rec.before")" ] &&
    python3 -c 'import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; sys.exit(len(r) != 2 or r[1]["result"] != "completed")' "$WORK/rec.jsonl"
verdict "log with room again: the next record whole on its own line" $? "status $STATUS, '$ERR'"

# Standard output on a full device: the summary line is lost, and said.
start_reader "$WORK/pty" "$WORK/got"
"$CLI" --dir "$WORK/rec" --port "$pty_port" -q >/dev/full 2>"$WORK/err"
STATUS=$?
stop_reader
[ "$STATUS" = 8 ] && [ "$(without_note <"$WORK/err")" = "Firmware downloading completed !
flashlyn-cli: cannot write standard output: No space left on device; the summary line of this download is lost" ]
verdict "summary line into /dev/full: status 8 with the reason" $? "status $STATUS, '$(cat "$WORK/err")'"

# Only files are logs: a FIFO (whose open would wait for a reader), the
# display's port (which would take the record as bytes) by its name and by
# the pseudo-terminal's are refused at once, before anything is sent. The
# display then takes a whole download: nothing reached it before.
mkfifo "$WORK/log.fifo"
start_sim_link "$WORK/vkl" "$WORK/vkl.txt" --report "$WORK/vkl.json" --timeout 60 --idle 2 --quiet ||
    bad "logs that are no file: the display did not start"
for spec in "$WORK/log.fifo|is a FIFO (named pipe), not a regular file" \
    "$WORK/vkl|is the display's port, not a file" \
    "$(readlink "$WORK/vkl")|is a character device, not a regular file"; do
    run_cli timeout 10 "$CLI" --dir "$WORK/rec" --port "$WORK/vkl" -q --log "${spec%%|*}"
    [ "$STATUS" = 1 ] && [ "$ERR" = "flashlyn-cli: cannot write the log '${spec%%|*}': ${spec#*|}" ]
    verdict "no file as the log: ${spec%%|*}: status 1, '${spec#*|}'" $? "status $STATUS, '$ERR'"
done
run_cli "$CLI" --dir "$WORK/rec" --port "$WORK/vkl" -q --log "$WORK/vkl.jsonl"
end_sim 60
# shellcheck disable=SC2154 # sim_status: end_sim's
[ "$STATUS" = 0 ] && [ "$sim_status" = 0 ] && [ "$(wc -l <"$WORK/vkl.jsonl")" = 1 ]
verdict "no file as the log: the display then takes one clean download" $? "status $STATUS, display $sim_status"

# --- a display lost in its lines -------------------------------------------------
# The display goes (its simulator ends, its port with it) while the lines go
# out: no port that never opened, but a display left erased; status 7, where
# it stopped, what to do, and the log's line of it.
make_dir "$WORK/lost" DEMO_V1.C1F:200
start_sim_link "$WORK/lost-vk" - --timeout 60 --idle 30 --quiet || bad "lost display: the display did not start"
LOST_SIM=$sim_pid
"$CLI" --dir "$WORK/lost" --port "$WORK/lost-vk" --log "$WORK/lost.jsonl" >"$WORK/lost.out" 2>"$WORK/lost.err" &
LOST_CLI=$!
track "$LOST_CLI"
wait_until 20 grep -q ' 10%  [0-9]*/201 lines' "$WORK/lost.err" || bad "lost display: no lines went out"
kill "$LOST_SIM"
wait "$LOST_SIM"
wait "$LOST_CLI"
STATUS=$?
ERR=$(without_note <"$WORK/lost.err")
LOST_AT=$(sed -n 's/^flashlyn-cli: DEMO_V1.C1F: the display was lost at line \([0-9]*\) of 201, .*/\1/p' <<<"$ERR")
if [ "$STATUS" != 7 ] || ! grep -qxF "Can't open the communication port" <<<"$ERR" || [ -z "$LOST_AT" ]; then
    bad "lost display: status $STATUS, '$ERR'"
elif ! has "$ERR" "(${WORK}/lost-vk: " || ! has "$ERR" "flashlyn-cli: the display is erased and partly written: reconnect it"; then
    bad "lost display: the port's reason or what to do: '$ERR'"
elif has "$ERR" "is this its name?" || has "$ERR" "ports found"; then
    bad "lost display: told as a port that never opened: '$ERR'"
elif [ "$LOST_AT" -le 20 ] || ! grep -q "\"result\":\"display lost\",\"exit_status\":7,\"failed_line\":$LOST_AT,\"reason\":\"DEMO_V1.C1F: the display was lost at line $LOST_AT of 201" "$WORK/lost.jsonl"; then
    bad "lost display: line $LOST_AT; the log: $(cat "$WORK/lost.jsonl")"
else
    ok "lost display: status 7, stopped at line $LOST_AT of 201, what to do, and the log's failed_line"
fi

# --- option conventions; why the start-up ended; the placeholder build ---------
# Letters bundle and a long option may be shortened, as with getopt; a wrong
# command line is its one reason and a pointer to --help.
run_cli "$CLI" -ld "$WORK/two"
[ "$STATUS" = 0 ] && has "$OUT" "OTHER_V2.C1F"
verdict "-ld DIR: -l and -d in one" $? "$STATUS '$OUT' '$ERR'"
run_cli "$CLI" --vers
[ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ]
verdict "--vers: --version" $? "$STATUS '$OUT'"
run_cli "$CLI" --po x
[ "$STATUS" = 1 ] && [ -z "$OUT" ] && [ "$ERR" = "flashlyn-cli: option '--po' is ambiguous: it may be '--port' or '--ports'
Try 'flashlyn-cli --help' for more." ]
verdict "--po: refused naming both options, then only the pointer to --help" $? "$STATUS '$ERR'"

# The line after the dialog's message: where it looked, what it found, what next.
if [ ! -e /dev/vkpdx ]; then
    run_cli "$CLI" --dir "$WORK/one"
    [ "$STATUS" = 2 ] && [ "$ERR" = "No USB interface detected !
flashlyn-cli: /dev/vkpdx: No such file or directory; is the display connected? check the udev rule that names it /dev/vkpdx, or give its port with --port; --ports lists the ports a display may be on" ]
    verdict "no device: the path, the system's reason, the next step" $? "$STATUS '$ERR'"
fi
mkdir -p "$WORK/others" && : >"$WORK/others/readme.txt" && : >"$WORK/others/DEMO_V1.HEX"
run_cli "$CLI" --dir "$WORK/others" --port /dev/null
[ "$STATUS" = 3 ] && [ "$ERR" = "No command set in the current fold!
flashlyn-cli: $WORK/others holds no command set (NAME_*.C1F), only 2 other files; --dir names the directory of the command sets" ]
verdict "no command set: the directory and what it holds" $? "$STATUS '$ERR'"
# A command set and a directory it may not read: "Permission denied", not
# "not there". Root reads them whatever their mode: then there is nothing to see.
make_dir "$WORK/locked" DEMO_V1.C1F:5
chmod 000 "$WORK/locked/DEMO_V1.C1F"
if [ -r "$WORK/locked/DEMO_V1.C1F" ]; then
    echo "cli: this user reads files of mode 000 (root): the permission-denied checks are skipped" >&2
else
    run_cli "$CLI" --dir "$WORK/locked" --port /dev/null -q
    [ "$STATUS" = 4 ] && [ "$ERR" = "The firmware file: <DEMO_V1.C1F> is NOT in the directory !!
flashlyn-cli: DEMO_V1.C1F: Permission denied" ]
    verdict "unreadable command set: status 4, Permission denied" $? "$STATUS '$ERR'"
    chmod 300 "$WORK/locked" # entered, not listed
    run_cli "$CLI" --dir "$WORK/locked" --port /dev/null
    chmod 700 "$WORK/locked"
    [ "$STATUS" = 3 ] && [ "$ERR" = "No command set in the current fold!
flashlyn-cli: $WORK/locked: Permission denied; --dir names the directory of the command sets" ]
    verdict "unreadable directory: status 3, Permission denied" $? "$STATUS '$ERR'"
fi
chmod 600 "$WORK/locked/DEMO_V1.C1F"

# A build with the placeholder unlock text says so at -V and as the download
# starts, on standard error; another build says nothing of it.
if grep -q "kUnlockIsPlaceholder = true" "$NATIVE/generated/unlock_text.h"; then WANT=1; else WANT=0; fi
run_cli "$CLI" -V
[ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ] && [ "$(grep -cxF "$NOTE" "$WORK/err")" = "$WANT" ]
verdict "-V: the placeholder's note $WANT time(s), on standard error" $? "$STATUS '$(cat "$WORK/err")'"
start_reader "$WORK/pty" "$WORK/got"
run_cli "$CLI" --dir "$WORK/one" --port "$pty_port" -q
stop_reader
[ "$STATUS" = 0 ] && [ "$(grep -cxF "$NOTE" "$WORK/err")" = "$WANT" ] &&
    { [ "$WANT" = 0 ] || [ "$(head -n 1 "$WORK/err")" = "$NOTE" ]; } && ! grep -q "placeholder" "$WORK/out"
verdict "a download: the placeholder's note $WANT time(s), first" $? "$STATUS '$(cat "$WORK/err")'"
# --- the results on standard output, the station on a terminal -----------------
# `result=$(flashlyn-cli ...)` takes the summary line alone; the progress goes on.
start_reader "$WORK/pty" "$WORK/got"
RESULT=$("$CLI" --dir "$WORK/rec" --port "$pty_port" 2>"$WORK/err")
STATUS=$?
stop_reader
[ "$STATUS" = 0 ] && [[ "$RESULT" == "flashlyn-cli: completed DEMO_V1.C1F: 11 lines, "* ]] &&
    [ "$(wc -l <<<"$RESULT")" = 1 ] && grep -q "^Downloading firmware <DEMO_V1.C1F> ...... 100%" "$WORK/err"
verdict "result=\$(flashlyn-cli ...): the summary line alone, the progress on standard error" $? \
    "status $STATUS, '$RESULT'"

# A station whose display is lost after line 5, its standard error on a
# terminal: one bell for the failed display, its result in red where the
# terminal shows colours; none with --no-bell; TERM=dumb rings, without an
# escape sequence. Standard output, a file, gets no escape sequence. A clean
# display after it, on a second port (a new link on the first one's path
# could take the rest of the lost download), ends the station (--count 1).
# Sixty lines: the display refuses its port once it has taken line 5, and
# a download of a few lines more could be over before it does.
make_dir "$WORK/bell" DEMO_V1.C1F:60
for spec in "xterm||1|red" "xterm|--no-bell|0|red" "dumb||1|plain"; do
    IFS='|' read -r term more rings tone <<<"$spec"
    name="station on a terminal, TERM=$term${more:+ $more}"
    rm -f "$WORK/stn" "$WORK/stn2"
    start_sim_link "$WORK/stn" - --refuse-open-after 5 --timeout 60 --idle 5 --quiet ||
        bad "$name: the display did not start"
    # shellcheck disable=SC2086 # $more: no option or one
    env TERM="$term" "$HERE/on_terminal.py" "$WORK/stn.shown" "$CLI" --dir "$WORK/bell" --wait \
        --count 1 -p "$WORK/stn" -p "$WORK/stn2" $more >"$WORK/stn.out" &
    STATION=$!
    track "$STATION"
    end_sim 30
    # --count counts completed displays: the next one, clean, ends the station.
    start_sim_link "$WORK/stn2" - --timeout 60 --idle 5 --quiet || bad "$name: the second display did not start"
    end_sim 60
    wait_until 30 ended "$STATION"
    wait "$STATION"
    STATUS=$?
    SHOWN=$(cat -v "$WORK/stn.shown")
    BELLS=$(tr -cd '\a' <"$WORK/stn.shown" | wc -c)
    if [ "$STATUS" != 7 ] || [ "$BELLS" != "$rings" ]; then
        bad "$name: status $STATUS, $BELLS bells: $SHOWN"
    elif [ "$tone" = red ] && ! grep -qF $'\e[31mdisplay lost\e[0m' "$WORK/stn.shown"; then
        bad "$name: no red result: $SHOWN"
    elif [ "$tone" = plain ] && grep -q $'\e' "$WORK/stn.shown"; then
        bad "$name: escape sequences on a dumb terminal: $SHOWN"
    elif grep -q $'\e' "$WORK/stn.out" || ! grep -q "^1  .*  display lost  " "$WORK/stn.out"; then
        bad "$name: standard output: $(cat -v "$WORK/stn.out")"
    else
        ok "$name: status 7, $rings bell(s), the result $tone, the table plain on standard output"
    fi
done

# --- the station's line: patterns that keep matching, totals, the log's fields ----
# A station whose pattern matches nothing at its start takes each display that
# appears under it later. Where standard error is no terminal it says there
# when a port waits and when a display arrives, and the totals after each
# unit; a regular file among its ports is named once as no serial port; each
# record names its unit, host and version.
mkdir -p "$WORK/line"
: >"$WORK/line/plain"
"$CLI" --dir "$WORK/par" --wait --count 2 -p "$WORK/line/vk*" -p "$WORK/line/plain" \
    --log "$WORK/line.jsonl" >"$WORK/line.out" 2>"$WORK/line.err" &
STATION=$!
track "$STATION"
wait_until 10 grep -q "^$WORK/line/plain: flashlyn-cli: waiting for a display" "$WORK/line.err" ||
    bad "station's line: no line as it started waiting"
line_sims=()
for unit in 1 2; do
    start_sim_link "$WORK/line/vk$unit" - --report "$WORK/line$unit.json" --timeout 60 --idle 2 --quiet ||
        bad "station's line: display $unit did not start"
    line_sims+=("$sim_pid")
done
wait_until 30 ended "$STATION"
wait "$STATION"
STATUS=$?
for pid in "${line_sims[@]}"; do wait "$pid"; done
OUT=$(cat "$WORK/line.out")
ERR=$(cat "$WORK/line.err")
if [ "$STATUS" != 0 ] || [ "$(verdict "$WORK/line1.json")" != "clean $crc" ] ||
    [ "$(verdict "$WORK/line2.json")" != "clean $crc" ]; then
    bad "station's line: status $STATUS, '$OUT' '$ERR'"
elif ! grep -q "^$WORK/line/vk1: flashlyn-cli: a display arrived$" <<<"$ERR" ||
    ! grep -q "^$WORK/line/vk2: flashlyn-cli: a display arrived$" <<<"$ERR"; then
    bad "station's line: no arrival said: '$ERR'"
elif ! grep -q "^flashlyn-cli: 1 completed, 0 failed, 0 stopped; yield 100.0%$" <<<"$ERR" ||
    [ "$(tail -n1 <<<"$OUT")" != "2 completed, 0 failed, 0 stopped; yield 100.0%" ]; then
    bad "station's line: the totals: '$OUT' '$ERR'"
elif [ "$(grep -c "^$WORK/line/plain: flashlyn-cli: $WORK/line/plain is a regular file, not a serial port; no display there$" <<<"$ERR")" != 1 ]; then
    bad "station's line: the regular file not named once: '$ERR'"
elif [ "$(grep -c "\"unit\":[12],\"host\":\"$(hostname)\",\"version\":\"[0-9.]*\",\"port_by_id\":null,\"usb_serial\":null,\"force\":false}" "$WORK/line.jsonl")" != 2 ]; then
    bad "station's line: the log: $(cat "$WORK/line.jsonl")"
else
    ok "station's line: a pattern took two displays that came later, arrivals and totals said, a file named once, the log names unit, host and version"
fi

# --- flashlyn-cli.exe under Wine: names beyond ASCII, the ports -------------
# Folders, command sets and a log named in Cyrillic and in Chinese: listed,
# checked (the folder from FLASHLYN_DIR, the environment's way in), and one
# downloaded through a COM port into a pseudo-terminal with its record in
# the log. Then --ports lists a COM port of the prefix in Linux's columns.
if [ -f "$EXE" ] && command -v wine >/dev/null; then
    RU="$WORK/прошивка"  # "firmware"
    ZH="$WORK/固件"      # "firmware"
    make_dir "$RU" ДЕМО_V1.C1F:5 演示_V2.C1F:7
    make_dir "$ZH" 演示_V1.C1F:5
    run_wine --list --dir "$RU"
    OUT=$(printf '%s\n' "$OUT" | tr -d '\r')
    [ "$STATUS" = 0 ] && grep -qE '^ +[12] +ДЕМО +ДЕМО_V1\.C1F +6$' <<<"$OUT" &&
        grep -qE '^ +[12] +演示 +演示_V2\.C1F +8$' <<<"$OUT"
    verdict "Wine: --list of a folder named in Cyrillic, sets in Cyrillic and Chinese" $? "$STATUS '$OUT' '$ERR'"
    FLASHLYN_DIR="$RU" run_wine --check 演示
    OUT=$(printf '%s\n' "$OUT" | tr -d '\r')
    [ "$STATUS" = 0 ] && [ "${OUT%%$'\n'*}" = "command set    演示 (演示_V2.C1F)" ] && has "$OUT" "checksums      all correct"
    verdict "Wine: --check of a set named in Chinese, its folder from FLASHLYN_DIR" $? "$STATUS '$OUT' '$ERR'"

    LOG="$WORK/журнал_日志.jsonl"  # "log" in both
    start_reader "$WORK/pty" "$WORK/got"
    wine_com_link 47 "$pty_port"
    run_wine --dir "$ZH" --set 演示 --port COM47 --quiet --log "$LOG"
    wine_com_unlink 47
    stop_reader
    ERR=$(printf '%s\n' "$ERR" | tr -d '\r')
    if [ "$STATUS" != 0 ] || [ "$ERR" != "Firmware downloading completed !" ] ||
        ! has "$OUT" "flashlyn-cli: completed 演示_V1.C1F: 6 lines"; then
        bad "Wine download from a folder named in Chinese: status $STATUS, '$OUT' '$ERR'"
    elif ! "$HERE/expect_bytes.py" "$WIN" "$ZH/演示_V1.C1F.kept" "$WORK/got"; then
        bad "Wine download from a folder named in Chinese: bytes received"
    elif [ ! -f "$LOG" ] || ! grep -q '"file":"演示_V1.C1F".*"result":"completed"' "$LOG"; then
        bad "Wine download: the log '$LOG': $(ls "$WORK"; cat "$LOG" 2>/dev/null)"
    else
        ok "Wine download of a set named in Chinese through COM47, its record in a log named in Cyrillic and Chinese"
    fi

    # A COM port of the prefix as Wine publishes one: a value of its Ports
    # key, which Wine's mount manager turns into a port at the session's start
    # (a dosdevices link alone is in no list of the system). Only Wine's own
    # start-ups are tried again.
    PORTS_KEY='HKLM\Software\Wine\Ports'
    # Bounded: a session whose start-up hangs must not hold the run's end (a
    # value left behind only gives later sessions a COM48 on /dev/null).
    at_exit "timeout 120 wine reg delete '$PORTS_KEY' /v COM48 /f >/dev/null 2>&1; wine_wait"
    # The value counts once the session that wrote it has saved it to the
    # prefix's registry file.
    for _ in 1 2 3; do
        timeout 300 wine reg add "$PORTS_KEY" /v COM48 /d /dev/null /f >/dev/null 2>&1
        wine_wait
        grep -qF '"COM48"="/dev/null"' "$WINEPREFIX/system.reg" && break
    done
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
        timeout 120 wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | grep -q 'COM48'
    }
    KEEPER=""
    for try in 1 2 3 4 5 6; do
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
    wine_program "$WORK/out" "$WORK/err" "$WORK/wine.log" 300 "$EXE" --ports
    OUT=$(cat "$WORK/out")
    ERR=$(without_note <"$WORK/err")
    end_pid "$KEEPER" 10
    wine_wait
    OUT=$(printf '%s\n' "$OUT" | tr -d '\r')
    LINUX_HEADER=$("$CLI" --ports | head -1 | sed 's/  */ /g')
    [ "$STATUS" = 0 ] && [ "$(head -1 <<<"$OUT" | sed 's/  */ /g')" = "$LINUX_HEADER" ] &&
        grep -qE '^COM48 +serial +- +- +- +\\Device\\Serial[0-9]+$' <<<"$OUT"
    verdict "Wine: --ports lists the prefix's COM48 in Linux's columns" $? "$STATUS '$OUT' '$ERR'"
fi
exit
