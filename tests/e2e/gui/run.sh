#!/usr/bin/env bash
# run.sh BUILD_WIN32_DIR [BUILD_NATIVE_DIR]
#
# End-to-end tests of Flashlyn.exe as the operator meets it, under Wine on a
# virtual X display of this script's own, with the virtual VKPDX driver in
# the Wine prefix:
#   - the resources read back from the .exe (both dialog templates, the About
#     item's string, the icon, the manifest, the version block) and its import
#     table (DLLs that Windows ships, nothing newer than Windows XP);
#   - device but no command set: the box "No command set in the current
#     fold!", captioned "Flashlyn", owned by the hidden main window; OK ends
#     the program with status 0, the main window is never shown;
#   - a good start: exact caption, port and command-set lists, hidden status
#     text and progress bar, focus on Exit, centred; Enter in the port box
#     does not end the window; the last item of the system menu opens "About Flashlyn" centred over the disabled main
#     window; Escape, the Exit button and Alt+F4 end the program;
#   - no device (the driver stopped for the session, and started again
#     afterwards): "No USB interface detected !", the same end.
# Keys and clicks go in through xdotool; what the screen shows is read by
# flashlyn_gui_probe.exe, which runs beside the program in the same prefix.
# Closing line "gui: N passed, M failed"; exit status 1 on failure.
#
# The prefix is ${FLASHLYN_GUI_PREFIX:-<parent of BUILD_WIN32_DIR>/wine-prefix},
# made or brought up to date by sim/vkpdx/make-prefix.sh. The work folder,
# with logs and a screenshot of the main window, is
# BUILD_WIN32_DIR/tests/e2e/gui/run.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_WIN32_DIR [BUILD_NATIVE_DIR]" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
win="$(realpath -m "$1")"
exe="$win/Flashlyn.exe"
probe="$win/tests/e2e/gui/flashlyn_gui_probe.exe"
prefix="${FLASHLYN_GUI_PREFIX:-$(dirname "$win")/wine-prefix}"
work="$win/tests/e2e/gui/run"

MAIN='Update VK2200 Command Firmware       02-14-2012'
ABOUT='About Flashlyn'
BOX='Flashlyn'
PORT='\\.\VKPDX\'

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok - $*"; }
bad() { failed=$((failed + 1)); echo "FAIL - $*"; }
expect() { # expect NAME CONDITION-STATUS [DETAIL]
    if [ "$2" = 0 ]; then ok "$1"; else bad "$1${3:+: $3}"; fi
}
note() { echo "# $*"; }
now_ms() { date +%s%3N; }

xvfb_pid=""
probe_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    if [ -n "$probe_pid" ]; then
        { echo quit >&"${PROBE[1]}"; } 2>/dev/null
        sleep 1
        kill "$probe_pid" 2>/dev/null
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
finish() {
    cleanup
    trap - EXIT
    echo "gui: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}
trap finish EXIT

for f in "$exe" "$probe"; do
    [ -f "$f" ] || { bad "missing $f (build the win32-release preset first)"; exit; }
done
sys=""
for f in "$win/vkpdx/vkpdx.sys" "$win/sim/vkpdx/vkpdx.sys"; do
    [ -f "$f" ] && sys="$f" && break
done
[ -n "$sys" ] || { bad "missing vkpdx.sys in $win (build the win32-release preset first)"; exit; }

rm -rf "$work"
mkdir -p "$work"

# --- what the file carries ----------------------------------------------------
res_out="$work/resources.txt"
python3 "$here/check_resources.py" "$exe" >"$res_out" 2>&1
res_failed=$(grep -c '^FAIL' "$res_out")
expect "resources read back from Flashlyn.exe ($(grep -c '^ok' "$res_out") checks)" "$res_failed" \
    "$(grep -v '^ok' "$res_out" | head -5 | tr '\n' ';')"

objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
imports="$work/imports.txt"
"$objdump" -p "$exe" >"$imports"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$imports" | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
foreign=$(for d in $dlls; do
    case "$d" in kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | msvcrt.dll | advapi32.dll) ;;
        *) echo "$d" ;; esac
done)
[ -z "$foreign" ]
expect "imports only DLLs that Windows ships ($dlls)" $? "also $foreign"
# Functions of Vista and later that a runtime or careless code pulls in.
newer='GetTickCount64|RegisterApplicationRestart|InitializeCriticalSectionEx|InitOnce[A-Za-z]*|[A-Za-z]*SRWLock[A-Za-z]*|[A-Za-z]*ConditionVariable[A-Za-z]*|CreateEventEx[AW]|CreateSemaphoreEx[AW]|CreateMutexEx[AW]|GetSystemTimePreciseAsFileTime|SetProcessDPIAware|SetThreadErrorMode|GetFinalPathNameByHandle[AW]|QueryFullProcessImageName[AW]|CompareStringEx|LCMapStringEx|GetLocaleInfoEx|GetCurrentProcessorNumber|SetDefaultDllDirectories|AddDllDirectory|FlsAlloc|FlsGetValue|FlsSetValue|FlsFree|GetFileInformationByHandleEx|CreateSymbolicLink[AW]|TaskDialog[A-Za-z]*'
late=$(grep -E "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+($newer)\$" "$imports" | awk '{print $NF}' | tr '\n' ' ')
[ -z "$late" ]
expect "imports nothing newer than Windows XP" $? "$late"

# --- display, prefix, probe ---------------------------------------------------
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    bad "Xvfb and xdotool are needed"
    exit
fi
# Xvfb picks a free display number itself and reports it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
    bad "Xvfb did not start (see $work/xvfb.log)"
    exit
fi
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
note "display $DISPLAY, prefix $prefix"

if ! "$root/sim/vkpdx/make-prefix.sh" "$prefix" "$sys" >"$work/make-prefix.log" 2>&1; then
    bad "make-prefix.sh failed (see $work/make-prefix.log)"
    exit
fi
eval "$("$root/sim/vkpdx/wine-env.sh" "$prefix")"

# The probe answers each command with some lines and a closing ". TAG".
coproc PROBE { exec wine "$probe" 2>"$work/probe.err"; }
probe_pid=$PROBE_PID # set by coproc
asked=0
ask() { # ask FIELD... -> the answer in $reply (lines); false if none came
    local IFS=$'\t' line part pending="" deadline=$((SECONDS + 150))
    asked=$((asked + 1))
    reply=""
    printf '%s\t%s\n' "$asked" "$*" >&"${PROBE[1]}" || return 1
    while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$probe_pid" 2>/dev/null; do
        # A read that times out keeps what it got of a line.
        if ! IFS= read -r -t 5 part <&"${PROBE[0]}"; then
            pending+="$part"
            continue
        fi
        line="$pending$part"
        pending=""
        line=${line%$'\r'}
        case "$line" in
            ". $asked") return 0 ;;
            ". "*) reply="" ;; # the end of an answer given up on earlier
            *) reply+="$line"$'\n' ;;
        esac
    done
    return 1
}
# The control line of id $1 in $reply.
control() { printf '%s' "$reply" | awk -F'\t' -v id="$1" '$1 == id' | head -n1; }
has() { case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac; }

# Starts Flashlyn.exe in folder $1; its PID in app_pid.
start_app() {
    (cd "$1" && exec wine "$exe") >"$work/app-$(basename "$1").log" 2>&1 &
    app_pid=$!
}
# Waits up to $1 s for the program to end; its exit status in app_status.
wait_app() {
    local i
    app_status=""
    for ((i = 0; i < $1 * 10; i++)); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid"
            app_status=$?
            app_pid=""
            return 0
        fi
        sleep 0.1
    done
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
    return 1
}

mkdir -p "$work/nodevice" "$work/empty" "$work/good"
printf ':00000001FF\r\n' >"$work/nodevice/SET_1.C1F"
printf ':00000001FF\r\n' >"$work/good/usa_v2.c1f"
printf ':00000001FF\r\n' >"$work/good/EU_1.C1F"

# A start-up that ends in a message box: $1 folder, $2 the message.
start_failure() {
    local name="$1 folder" msg="$2"
    start_app "$work/$1"
    ask wait-visible 90000 "$BOX"
    if [ "$reply" != $'visible\n' ]; then
        bad "$name: no box captioned \"$BOX\" ($reply)"
        wait_app 1
        return
    fi
    ask controls "$BOX"
    has "$reply" "text=$msg"
    expect "$name: the box captioned \"$BOX\" says \"$msg\"" $? "$reply"
    local others
    others=$(printf '%s' "$reply" | grep -c 'text=No ')
    expect "$name: it is the only message" "$([ "$others" = 1 ] && echo 0 || echo 1)"
    ask state "$BOX"
    has "$reply" "owner=$MAIN"
    expect "$name: the box is owned by the main window" $? "$reply"
    ask state "$MAIN"
    has "$reply" "visible=0"
    expect "$name: the main window is not shown" $? "$reply"
    ask centre "$BOX" 1
    # shellcheck disable=SC2086
    xdotool mousemove $reply click 1
    if wait_app 60; then
        expect "$name: OK ends the program with status 0" "$app_status" "status $app_status"
    else
        bad "$name: the program did not end after OK"
    fi
}

# The driver starts with the Wine session; under emulation its host now and
# then dies on the way, and then it is started by hand.
# sc itself sometimes fails under emulation, so it gets a few tries.
service() { # service stop|start: true once the device is gone or back
    local want=absent wait=wait-no-device
    [ "$1" = start ] && want=present wait=wait-device
    for _ in 1 2 3; do
        wine sc "$1" vkpdx >>"$work/sc-$1.log" 2>&1
        ask "$wait" 30000 "$PORT"
        [ "$reply" = "$want"$'\n' ] && return 0
    done
    return 1
}
t0=$(now_ms)
ask wait-device 60000 "$PORT"
if [ "$reply" != $'present\n' ]; then
    note "no $PORT after 60 s of the session: starting the driver"
    service start
fi
[ "$reply" = $'present\n' ]
expect "the driver offers $PORT" $? "$reply"
note "session start to device: $(($(now_ms) - t0)) ms"

# --- a device but no command set --------------------------------------------------
start_failure empty "No command set in the current fold!"

# --- a good start ---------------------------------------------------------------
# Starts in the good folder and waits for the main window; false if it never shows.
good_start() {
    local t0
    t0=$(now_ms)
    start_app "$work/good"
    ask wait-visible 90000 "$MAIN"
    if [ "$reply" != $'visible\n' ]; then
        bad "$1: the main window \"$MAIN\" did not show ($reply)"
        wait_app 1
        return 1
    fi
    note "$1: start to visible main window: $(($(now_ms) - t0)) ms"
}
# Ends the program with the keys $2 (or a click on Exit when $2 is "click").
end_with() {
    if [ "$2" = click ]; then
        ask centre "$MAIN" 2
        # shellcheck disable=SC2086
        xdotool mousemove $reply click 1
    else
        xdotool key "$2"
    fi
    if wait_app 60; then
        expect "$1 ends the program" 0
        note "$1: exit status $app_status"
    else
        bad "$1 did not end the program"
    fi
}
centred() { # centred "l t r b" "l t r b": the first in the middle of the second, to a pixel
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, w, " "); split(b, o, " ");
        dx = (w[1] + w[3]) - (o[1] + o[3]); dy = (w[2] + w[4]) - (o[2] + o[4]);
        exit !(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) }'
}

if good_start "good start"; then
    ask controls "$MAIN"
    order=$(printf '%s' "$reply" | cut -f1 | tr '\n' ' ')
    [ "$order" = "1 2 -1 1000 1001 1002 1003 1004 -1 -1 " ]
    expect "controls in template order" $? "$order"
    c=$(control 1000)
    has "$c" "text=$PORT	rows=[$PORT]	sel=0"
    expect "port box holds $PORT, selected" $? "$c"
    c=$(control 1001)
    rows=$(printf '%s' "$c" | sed -n 's/.*rows=\[\([^]]*\)\].*/\1/p')
    # The rows come in the order the file system lists the files.
    { [ "$rows" = "USA|EU" ] || [ "$rows" = "EU|USA" ]; } && has "$c" "text=${rows%%|*}	rows=" &&
        has "$c" "sel=0"
    expect "command-set list holds USA and EU, the first selected" $? "$c"
    c=$(control 1003)
    has "$c" "visible=0"
    expect "status text hidden" $? "$c"
    c=$(control 1004)
    has "$c" "msctls_progress32	visible=0"
    expect "progress bar hidden" $? "$c"
    c=$(control 1002)
    has "$c" "visible=1	enabled=1	text=Start Download"
    expect "download button reads Start Download" $? "$c"
    c=$(control 1)
    has "$c" "visible=0	enabled=0	text=OK"
    expect "the OK button is hidden and disabled" $? "$c"
    ask focus "$MAIN"
    [ "$reply" = $'2\tButton\tExit\n' ]
    expect "Exit has the keyboard focus" $? "$reply"
    ask geometry "$MAIN"
    window=$(printf '%s' "$reply" | sed -n 's/^window //p')
    area=$(printf '%s' "$reply" | sed -n 's/^work //p')
    centred "$window" "$area"
    expect "main window centred on the work area" $? "$window in $area"
    if command -v import >/dev/null; then
        import -window root "$work/main-window.png" 2>/dev/null && note "screenshot $work/main-window.png"
    fi

    # Enter in a combo box does not end the window: the default button is
    # hidden and disabled. The Tab after it is handled after it, so once the
    # focus has moved on, Enter has had its effect.
    xdotool key Tab
    ask wait-focus 30000 "$MAIN" 1000
    xdotool key Return Tab
    ask wait-focus 30000 "$MAIN" 1001
    focus_reply=$reply
    ask state "$MAIN"
    [ "$focus_reply" = $'focused\n' ] && has "$reply" "visible=1 enabled=1"
    expect "Enter in the port box leaves the window open" $? "$focus_reply $reply"

    # The system menu's last item, by keyboard: Alt+Space, Up from the top wraps to the end.
    xdotool key alt+space
    sleep 1
    xdotool key Up Return
    ask wait-visible 60000 "$ABOUT"
    if [ "$reply" = $'visible\n' ]; then
        ok "the last item of the system menu opens \"$ABOUT\""
        ask controls "$ABOUT"
        has "$reply" "text=Flashlyn, Version 1.0.2.0" && has "$reply" $'1\tButton\tvisible=1\tenabled=1\ttext=OK'
        expect "About box shows the version and OK" $? "$reply"
        ask state "$ABOUT"
        has "$reply" "owner=$MAIN"
        expect "About box is owned by the main window" $? "$reply"
        ask state "$MAIN"
        has "$reply" "enabled=0"
        expect "main window takes no input while About is open" $? "$reply"
        ask geometry "$ABOUT"
        window=$(printf '%s' "$reply" | sed -n 's/^window //p')
        owner=$(printf '%s' "$reply" | sed -n 's/^owner //p')
        centred "$window" "$owner"
        expect "About box centred over the main window" $? "$window over $owner"
        xdotool key Return
        ask wait-gone 30000 "$ABOUT"
        ask state "$MAIN"
        has "$reply" "visible=1 enabled=1"
        expect "OK closes the About box and gives the main window back" $? "$reply"
    else
        bad "the last item of the system menu did not open \"$ABOUT\""
    fi
    end_with "Escape" Escape
fi

good_start "second start" && end_with "the Exit button" click
good_start "third start" && end_with "Alt+F4" alt+F4

# --- no device: the driver stopped for this Wine session ----------------------------
if service stop; then
    start_failure nodevice "No USB interface detected !"
else
    bad "the driver could not be stopped (see $work/sc-stop.log)"
fi
# Later programs of this session expect the device again.
service start
expect "the driver is back after the test" $? "see $work/sc-start.log"

exit
