#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli: exit statuses of real processes, whole
# downloads into a pseudo-terminal, Ctrl-C, and a smoke test of
# flashlyn-cli.exe under Wine.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
set -uo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
WIN=$(cd "${1:?win32 build dir}" 2>/dev/null && pwd || echo "$1")
NATIVE=$(cd "${2:?native build dir}" && pwd)
CLI=$NATIVE/flashlyn-cli
EXE=$WIN/flashlyn-cli.exe

PASSED=0
FAILED=0
ok() { PASSED=$((PASSED + 1)); }
bad() {
    FAILED=$((FAILED + 1))
    echo "FAIL: $*" >&2
}

WORK=$(mktemp -d)
READER=""
CHILD=""
cleanup() {
    [ -n "$READER" ] && kill "$READER" 2>/dev/null
    [ -n "$CHILD" ] && kill "$CHILD" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

if [ ! -x "$CLI" ]; then
    echo "no $CLI: build the native preset first" >&2
    echo "cli: 0 passed, 1 failed"
    exit 1
fi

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

# Runs the program; sets STATUS, OUT and ERR.
run_cli() {
    "$@" >"$WORK/out" 2>"$WORK/err"
    STATUS=$?
    OUT=$(cat "$WORK/out")
    ERR=$(cat "$WORK/err")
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
        ok
    fi
}

# A reader on a new pseudo-terminal; sets READER and PORT.
start_reader() {
    local got=$1
    rm -f "$WORK/pty"
    : >"$got"
    "$HERE/pty_reader.py" "$WORK/pty" "$got" &
    READER=$!
    local i
    for i in $(seq 100); do
        [ -L "$WORK/pty" ] && break
        sleep 0.05
    done
    PORT=$(readlink "$WORK/pty")
}
stop_reader() {
    kill "$READER" 2>/dev/null
    wait "$READER" 2>/dev/null
    READER=""
}

# Waits until file $1 holds at least $2 bytes (10 s at most).
wait_bytes() {
    local i
    for i in $(seq 200); do
        [ "$(stat -c %s "$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

# --- the command line -------------------------------------------------------
run_cli "$CLI" --version
[ "$STATUS" = 0 ] && [ "$OUT" = "flashlyn-cli 1.0.2.0" ] && ok || bad "--version: '$OUT'"
run_cli "$CLI" --help
[ "$STATUS" = 0 ] && [[ "$OUT" == "usage: flashlyn-cli"* ]] && [[ "$OUT" == *"Exit status:"* ]] &&
    ok || bad "--help"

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
expect_status "no such port" 5 "Can't open the communication port" "$CLI" --dir "$WORK/one" --port "$WORK/missing"
expect_status "write fails" 6 "Data writing error!" "$CLI" --dir "$WORK/one" --port /dev/full --quiet

# --- list and check need no display --------------------------------------
run_cli "$CLI" --list --dir "$WORK/two"
[ "$STATUS" = 0 ] && [[ "$OUT" == *"DEMO          DEMO_V1.C1F   6"* ]] &&
    [[ "$OUT" == *"OTHER         OTHER_V2.C1F  6"* ]] && ok || bad "--list: $OUT"
run_cli "$CLI" --check other --dir "$WORK/two"
[ "$STATUS" = 0 ] && [[ "$OUT" == *"kept lines     6 (5 data records below 2E80, 1 end-of-file)"* ]] &&
    ok || bad "--check: $OUT"

# --- a whole download into a pseudo-terminal ------------------------------
make_dir "$WORK/dl" DEMO_V1.C1F:60
start_reader "$WORK/got"
run_cli "$CLI" --dir "$WORK/dl" --port "$PORT"
stop_reader
if [ "$STATUS" != 0 ] || [ "$ERR" != "Firmware downloading completed !" ]; then
    bad "download: status $STATUS, '$ERR'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got"; then
    bad "download: bytes received"
elif [[ "$OUT" != *"Downloading firmware <DEMO_V1.C1F> ...... 100%  61/61 lines"* ]]; then
    bad "download: progress lines: $OUT"
else
    ok
fi

# --- Ctrl-C: the Stop press -------------------------------------------------
start_reader "$WORK/got"
"$CLI" --dir "$WORK/dl" --port "$PORT" --quiet >"$WORK/out" 2>"$WORK/err" &
CHILD=$!
# Once some lines are out (entry command and unlock text are 25 bytes).
wait_bytes "$WORK/got" 400 || bad "Ctrl-C: no lines arrived"
kill -INT "$CHILD"
wait "$CHILD"
STATUS=$?
CHILD=""
stop_reader
ERR=$(cat "$WORK/err")
STOP=$'power off and power on the device,\nand then,  restart downloading !'
if [ "$STATUS" != 130 ] || [ "$ERR" != "$STOP" ]; then
    bad "Ctrl-C: status $STATUS, '$ERR'"
elif ! "$HERE/expect_bytes.py" "$NATIVE" "$WORK/dl/DEMO_V1.C1F.kept" "$WORK/got" --prefix; then
    bad "Ctrl-C: bytes received"
else
    ok
fi

# A Stop press whose reload fails lets the download go on; the second
# Ctrl-C ends the program at once.
cp -r "$WORK/dl" "$WORK/gone"
start_reader "$WORK/got"
"$CLI" --dir "$WORK/gone" --port "$PORT" --quiet >"$WORK/out" 2>"$WORK/err" &
CHILD=$!
wait_bytes "$WORK/got" 400 || bad "second Ctrl-C: no lines arrived"
rm "$WORK/gone/DEMO_V1.C1F"
kill -INT "$CHILD"
for i in $(seq 100); do
    grep -q "NOT in the directory" "$WORK/err" && break
    sleep 0.02
done
kill -INT "$CHILD"
wait "$CHILD"
STATUS=$?
CHILD=""
stop_reader
ERR=$(cat "$WORK/err")
if [ "$STATUS" != 130 ] || [ "${ERR%%$'\n'*}" != "The firmware file: <DEMO_V1.C1F> is NOT in the directory !!" ] ||
    [[ "$ERR" == *"completed"* ]]; then
    bad "second Ctrl-C: status $STATUS, '$ERR'"
else
    ok
fi

# --- flashlyn-cli.exe under Wine --------------------------------------------
# Under qemu's emulation a helper process of Wine itself sometimes crashes
# and says so on the same stderr; those lines are not the program's.
wine_noise_filtered() {
    grep -vE '^(wine: |wine client error|qemu: |\*\*\* stack smashing detected)' || true
}
if [ -f "$EXE" ] && command -v wine >/dev/null; then
    export WINEARCH=win32 WINEDEBUG=-all
    if [ -f "$ROOT/build/wine-prefix/system.reg" ]; then
        export WINEPREFIX=$ROOT/build/wine-prefix
    else
        export WINEPREFIX=$ROOT/build/cli-prefix
        [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
    fi
    run_cli wine "$EXE" --list --dir "$WORK/two"
    [ "$STATUS" = 0 ] && [[ "$OUT" == *"OTHER         OTHER_V2.C1F  6"* ]] && ok ||
        bad "Wine --list: $STATUS '$OUT' '$ERR'"
    # A COM port of the prefix that leads to the pseudo-terminal: the
    # Windows timers, line set-up and writes end to end.
    COM=com47
    start_reader "$WORK/got"
    ln -sfn "$PORT" "$WINEPREFIX/dosdevices/$COM"
    run_cli wine "$EXE" --dir "$WORK/two" --set DEMO --port COM47 --quiet
    rm -f "$WINEPREFIX/dosdevices/$COM"
    stop_reader
    ERR=$(printf '%s\n' "$ERR" | tr -d '\r' | wine_noise_filtered)  # CR LF from text mode
    if [ "$STATUS" != 0 ] || [ "$ERR" != "Firmware downloading completed !" ]; then
        bad "Wine download: status $STATUS, '$ERR'"
    elif ! "$HERE/expect_bytes.py" "$WIN" "$WORK/two/DEMO_V1.C1F.kept" "$WORK/got"; then
        bad "Wine download: bytes received"
    else
        ok
    fi
else
    echo "cli: no $EXE or no Wine; Windows smoke test skipped" >&2
fi

echo "cli: $PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
