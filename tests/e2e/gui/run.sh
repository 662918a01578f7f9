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
#   - frames drawn by Wine, as ./run gui has them: the probe's "activate"
#     turns the caption of the main window in front to the About box's
#     active colour.
# Keys and clicks go in through xdotool; what the screen shows is read by
# flashlyn_gui_probe.exe, which runs beside the program in the same prefix.
# Closing line "gui: N passed, M failed"; exit status 1 on failure.
#
# The prefix is $FLASHLYN_WINE_PREFIX (tools/wine/prefix.sh), made or brought up
# to date by tools/wine/make-prefix.sh. The work folder,
# with logs and a screenshot of the main window, is
# BUILD_WIN32_DIR/tests/e2e/gui/run.
# The bodies of the checks read variables set here, inside their quotes; the
# plumbing sets reply, colour, app_status and pty_port:
# shellcheck disable=SC2034,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test gui 1 "$@"
work="$WIN/tests/e2e/gui/run"
exe=$FLASHLYN_EXE

need win32-release "$exe" "$PROBE_EXE" "$VKPDX_SYS"

rm -rf "$work"
mkdir -p "$work"

# --- what the file carries ----------------------------------------------------
res_out="$work/resources.txt"
python3 "$HERE/check_resources.py" "$exe" >"$res_out" 2>&1
expect "resources read back from Flashlyn.exe ($(grep -c '^ok' "$res_out") checks)" '
    grep -v "^ok" "$res_out" | head -5
    [ "$(grep -c "^FAIL" "$res_out")" = 0 ]'

objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
imports="$work/imports.txt"
"$objdump" -p "$exe" >"$imports"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$imports" | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
expect "imports only DLLs that Windows ships ($dlls)" '
    foreign=$(for d in $dlls; do
        case "$d" in kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | msvcrt.dll | advapi32.dll) ;;
            *) echo "$d" ;; esac
    done)
    echo "also $foreign"
    [ -z "$foreign" ]'
# Functions of Vista and later that a runtime or careless code pulls in.
newer='GetTickCount64|RegisterApplicationRestart|InitializeCriticalSectionEx|InitOnce[A-Za-z]*|[A-Za-z]*SRWLock[A-Za-z]*|[A-Za-z]*ConditionVariable[A-Za-z]*|CreateEventEx[AW]|CreateSemaphoreEx[AW]|CreateMutexEx[AW]|GetSystemTimePreciseAsFileTime|SetProcessDPIAware|SetThreadErrorMode|GetFinalPathNameByHandle[AW]|QueryFullProcessImageName[AW]|CompareStringEx|LCMapStringEx|GetLocaleInfoEx|GetCurrentProcessorNumber|SetDefaultDllDirectories|AddDllDirectory|FlsAlloc|FlsGetValue|FlsSetValue|FlsFree|GetFileInformationByHandleEx|CreateSymbolicLink[AW]|TaskDialog[A-Za-z]*'
expect "imports nothing newer than Windows XP" '
    late=$(grep -E "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+($newer)\$" "$imports" | awk "{print \$NF}" | tr "\n" " ")
    echo "$late"
    [ -z "$late" ]'

# --- display, prefix, probe, driver ---------------------------------------------
screen_session "$work" || exit

mkdir -p "$work/nodevice" "$work/empty" "$work/good"
printf ':00000001FF\r\n' >"$work/nodevice/SET_1.C1F"
printf ':00000001FF\r\n' >"$work/good/usa_v2.c1f"
printf ':00000001FF\r\n' >"$work/good/EU_1.C1F"

# Crashes of Wine's own processes so far: the probe's session passes its
# standard error on to the server and the service host it starts.
wine_crashes() { cat "$work"/probe*.err "$work"/app-*.log 2>/dev/null | grep -c -e 'uncaught target signal' -e 'wineserver crashed'; }
# A start-up that ends in a message box: $1 folder, $2 the message. With $3
# set, a box that never shows while Wine itself failed gives no verdict
# (status 2, nothing counted): a part of Wine crashed since $3 crashes were
# counted, the session died, or Wine never brought the program as far as its
# first window (the dialog, hidden, that owns the box).
start_failure() {
    local name="$1 folder" msg="$2"
    start_app "$work/$1" "$work/app-$1.log"
    if ! wait_window "$BOX"; then
        local why=$reply
        if [ -n "${3:-}" ] && { [ "$(wine_crashes)" -gt "$3" ] || ! running "$SCRIPT_PROBE" ||
            { ask state "$MAIN" && [ "$reply" = $'missing\n' ]; }; }; then
            wait_app 1
            return 2
        fi
        bad "$name: no box captioned \"$BOX\" ($why)"
        wait_app 1
        return
    fi
    ask controls "$BOX"
    expect "$name: the box captioned \"$BOX\" says \"$msg\"" 'echo "$reply"; has "$reply" "text=$msg"'
    expect "$name: it is the only message" '
        echo "$reply"
        [ "$(printf "%s" "$reply" | grep -c "text=No ")" = 1 ]'
    ask state "$BOX"
    expect "$name: the box is owned by the main window" 'echo "$reply"; has "$reply" "owner=$MAIN"'
    ask state "$MAIN"
    expect "$name: the main window is not shown" 'echo "$reply"; has "$reply" "visible=0"'
    click "$BOX" 1
    local ended=0
    wait_app 60 && ended=1
    expect "$name: OK ends the program with status 0" '
        [ "$ended" = 1 ] || { echo "the program did not end after OK"; exit 1; }
        echo "status $app_status"
        [ "$app_status" = 0 ]'
}

# --- a device but no command set --------------------------------------------------
start_failure empty "No command set in the current fold!"

# --- a good start ---------------------------------------------------------------
# Starts in the good folder and waits for the main window; false if it never shows.
good_start() {
    local t0
    t0=$(now_ms)
    start_app "$work/good" "$work/app-good.log"
    if ! wait_window "$MAIN"; then
        bad "$1: the main window \"$MAIN\" did not show ($reply)"
        wait_app 1
        return 1
    fi
    note "$1: start to visible main window: $(($(now_ms) - t0)) ms"
}
# Ends the program with the keys $2 (or a click on Exit when $2 is "click").
end_with() {
    if [ "$2" = click ]; then
        click "$MAIN" 2
    else
        xdotool key "$2"
    fi
    local ended=0
    wait_app 60 && ended=1
    expect "$1 ends the program" '[ "$ended" = 1 ]'
    [ "$ended" = 0 ] || note "$1: exit status $app_status"
}
# The open system menu is a second window of the program's own on the screen.
menu_open() { [ "$(xdotool search --onlyvisible --class flashlyn.exe | wc -l)" -ge 2 ]; }
centred() { # centred "l t r b" "l t r b": the first in the middle of the second, to a pixel
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, w, " "); split(b, o, " ");
        dx = (w[1] + w[3]) - (o[1] + o[3]); dy = (w[2] + w[4]) - (o[2] + o[4]);
        exit !(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) }'
}

if good_start "good start"; then
    ask controls "$MAIN"
    expect "controls in template order" '
        order=$(printf "%s" "$reply" | cut -f1 | tr "\n" " ")
        echo "$order"
        [ "$order" = "1 2 -1 1000 1001 1002 1003 1004 -1 -1 " ]'
    expect "port box holds $PORT, selected" '
        c=$(control 1000)
        echo "$c"
        has "$c" "text=$PORT	rows=[$PORT]	sel=0"'
    expect "command-set list holds USA and EU, the first selected" '
        c=$(control 1001)
        echo "$c"
        rows=$(printf "%s" "$c" | sed -n "s/.*rows=\[\([^]]*\)\].*/\1/p")
        # The rows come in the order the file system lists the files.
        { [ "$rows" = "USA|EU" ] || [ "$rows" = "EU|USA" ]; } && has "$c" "text=${rows%%|*}	rows=" &&
            has "$c" "sel=0"'
    expect "status text hidden" 'c=$(control 1003); echo "$c"; has "$c" "visible=0"'
    expect "progress bar hidden" 'c=$(control 1004); echo "$c"; has "$c" "msctls_progress32	visible=0"'
    expect "download button reads Start Download" '
        c=$(control 1002); echo "$c"; has "$c" "visible=1	enabled=1	text=Start Download"'
    expect "the OK button is hidden and disabled" 'c=$(control 1); echo "$c"; has "$c" "visible=0	enabled=0	text=OK"'
    ask focus "$MAIN"
    expect "Exit has the keyboard focus" 'echo "$reply"; [ "$reply" = $'"'"'2\tButton\tExit\n'"'"' ]'
    ask geometry "$MAIN"
    expect "main window centred on the work area" '
        window=$(printf "%s" "$reply" | sed -n "s/^window //p")
        area=$(printf "%s" "$reply" | sed -n "s/^work //p")
        echo "$window in $area"
        centred "$window" "$area"'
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
    expect "Enter in the port box leaves the window open" '
        echo "$focus_reply $reply"
        [ "$focus_reply" = $'"'"'focused\n'"'"' ] && has "$reply" "visible=1 enabled=1"'

    # The system menu's last item, by keyboard: Alt+Space, Up from the top wraps to the end.
    xdotool key alt+space
    wait_until 30 menu_open
    xdotool key Up Return
    ask wait-visible 60000 "$ABOUT"
    expect "the last item of the system menu opens \"$ABOUT\"" 'echo "$reply"; [ "$reply" = $'"'"'visible\n'"'"' ]'
    if [ "$reply" = $'visible\n' ]; then
        ask controls "$ABOUT"
        expect "About box shows the version and OK" '
            echo "$reply"
            has "$reply" "text=Flashlyn, Version 1.0.2.0" &&
                has "$reply" $'"'"'1\tButton\tvisible=1\tenabled=1\ttext=OK'"'"
        ask state "$ABOUT"
        expect "About box is owned by the main window" 'echo "$reply"; has "$reply" "owner=$MAIN"'
        ask state "$MAIN"
        expect "main window takes no input while About is open" 'echo "$reply"; has "$reply" "enabled=0"'
        ask geometry "$ABOUT"
        expect "About box centred over the main window" '
            window=$(printf "%s" "$reply" | sed -n "s/^window //p")
            owner=$(printf "%s" "$reply" | sed -n "s/^owner //p")
            echo "$window over $owner"
            centred "$window" "$owner"'
        xdotool key Return
        ask wait-gone 30000 "$ABOUT"
        ask state "$MAIN"
        expect "OK closes the About box and gives the main window back" '
            echo "$reply"; has "$reply" "visible=1 enabled=1"'
    fi
    end_with "Escape" Escape
fi

good_start "second start" && end_with "the Exit button" click
good_start "third start" && end_with "Alt+F4" alt+F4

# --- no device: the driver stopped for this Wine session ----------------------------
# Under emulation Wine's service manager, driver host or server now and then
# fails or crashes while the driver stops (seen: sc failing three times, the
# service host or the server crashing, after which a program started never
# gets as far as its first window). Those are Wine's: the session is ended,
# started afresh with the driver, and the case tried again, three tries in
# all. What the program shows once it runs is judged on the first try that
# gets that far.
fresh_session() { # fresh_session TRY: the session's errors in probe-TRY.err
    stop_probe
    stop_wine_prefix
    probe_session "$work/probe-$1.err" "$work/sc-start.log"
}
nodevice=""
for try in 1 2 3; do
    if [ "$try" -gt 1 ] && ! fresh_session "$try"; then
        note "no fresh Wine session with the driver (try $try; see $work/probe-$try.err)"
        continue
    fi
    crashes=$(wine_crashes)
    if ! driver_service stop "$work/sc-stop.log" device_absent; then
        note "Wine did not stop the driver (try $try; see $work/sc-stop.log): a fresh session"
        continue
    fi
    start_failure nodevice "No USB interface detected !" "$crashes"
    if [ $? != 2 ]; then
        nodevice=judged
        break
    fi
    note "a part of Wine crashed or the session died, and no box showed (try $try; see $work/probe*.err): a fresh session"
done
[ -n "$nodevice" ] || bad "no Wine session in three let the no-device start run (see $work/sc-stop.log, $work/probe*.err)"
# Later programs of this session expect the device again.
if running "$SCRIPT_PROBE"; then
    driver_service start "$work/sc-start.log" device_present
else
    fresh_session after
fi
back=$?
expect "the driver is back after the test" '[ "$back" = 0 ] || { echo "see $work/sc-start.log"; false; }'

# --- the caption of the window in front, frames drawn by Wine (./run gui) -----------
# Wine, with no window manager, makes the main window the foreground window
# after activating it, and so draws its caption inactive; the probe's
# "activate" has it drawn as Windows does, in the colour of the About box's
# caption (activated the usual way). Channels within 32: the captions may be
# gradients of different widths.
near() {
    awk -v a="$1" -v b="$2" -v H=0123456789ABCDEF '
        function c(s, i) { s = toupper(substr(s, 2 * i, 2)); return (index(H, substr(s, 1, 1)) - 1) * 16 + index(H, substr(s, 2, 1)) - 1 }
        BEGIN { if (length(a) != 7 || length(b) != 7) exit 1
                for (i = 1; i <= 3; i++) { d = c(a, i) - c(b, i); if (d > 32 || d < -32) exit 1 } }'
}
if ! wine_frames_drawn "$work/frames.log"; then
    bad "Wine's frames could not be set (see $work/frames.log)"
elif good_start "frames drawn by Wine"; then
    caption_colour "$MAIN"
    before=$colour
    activate_caption "$MAIN"
    activated=$?
    expect "activate: the caption of the main window in front changes on the screen" '
        echo "$reply $before"; [ "$activated" = 0 ]'
    main=$colour
    xdotool key alt+space
    wait_until 30 menu_open
    xdotool key Up Return
    if wait_window "$ABOUT" 60000 && caption_colour "$ABOUT"; then
        expect "activate: the main window's caption in the About box's active colour" '
            echo "main $before, then $main; About $colour"
            near "$main" "$colour" && ! near "$before" "$colour"'
        xdotool key Return
        ask wait-gone 30000 "$ABOUT"
    else
        bad "the About box did not show"
    fi
    end_with "Escape, frames drawn by Wine," Escape
fi

exit
