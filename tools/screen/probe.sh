# shellcheck shell=bash
# Its variables are for the scripts that source it:
# shellcheck disable=SC2034
# The screen probe, flashlyn_gui_probe.exe, beside the program under test:
# starting it with the prefix's session (start_probe, probe_session), asking
# it (ask, control), and what it tells of the screen (click, wait_window,
# caption_colour, activate_caption, device_present, device_absent).
# Sourced; needs tools/script.sh, tools/builds.sh (PROBE_EXE),
# tools/wine/prefix.sh and tools/wine/driver.sh (PORT, driver_up) before it;
# defines functions and variables only. Its click needs xdotool, the caption
# colour ImageMagick's import, on the X display of tools/screen/xvfb.sh or
# the user's.

# One command a line, each answered with some lines and a closing ". TAG".
# It also keeps the Wine session up. start_probe LOG
SCRIPT_PROBE=""
start_probe() {
    coproc PROBE { exec wine "$PROBE_EXE" 2>"$1"; }
    SCRIPT_PROBE=$PROBE_PID
    track "$SCRIPT_PROBE"
}
stop_probe() {
    [ -n "$SCRIPT_PROBE" ] || return 0
    [ -z "${PROBE[1]:-}" ] || { echo quit >&"${PROBE[1]}"; } 2>/dev/null
    end_pid "$SCRIPT_PROBE" 10
    SCRIPT_PROBE=""
}
asked=0
ask() { # ask FIELD... -> the answer in $reply (lines); false if none came
    local IFS=$'\t' line part pending="" limit=60
    case "$1" in wait-*) limit=$((limit + $2 / 1000)) ;; esac
    local deadline=$((SECONDS + limit))
    asked=$((asked + 1))
    reply=""
    # A probe that died (with its Wine session) takes its pipes with it.
    local to=${PROBE[1]:-} from=${PROBE[0]:-}
    [ -n "$to" ] && [ -n "$from" ] || return 1
    printf '%s\t%s\n' "$asked" "$*" >&"$to" || return 1
    while [ "$SECONDS" -lt "$deadline" ] && running "$SCRIPT_PROBE"; do
        # A read that times out keeps what it got of a line.
        if ! IFS= read -r -t 5 part 2>/dev/null <&"$from"; then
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
# A left click in the middle of control $2 of window $1.
click() {
    ask centre "$1" "$2"
    # shellcheck disable=SC2086
    xdotool mousemove $reply click 1
}
# wait_window TITLE [MS]: true once a window of that title shows.
wait_window() {
    ask wait-visible "${2:-180000}" "$1" && [ "$reply" = $'visible\n' ]
}
# caption_colour TITLE: the colour the screen shows in that window's caption,
# left of its buttons, as #RRGGBB in $colour.
colour=""
caption_colour() {
    local l t r b
    ask geometry "$1" || return 1
    read -r l t r b <<<"$(printf '%s' "$reply" | sed -n 's/^window //p')"
    [ -n "$b" ] || return 1
    colour=$(import -window root -crop "1x1+$((r - 60))+$((t + 8))" -depth 8 txt:- 2>/dev/null |
        awk 'NR == 2 { print $3 }')
    [ -n "$colour" ]
}
caption_is_not() { caption_colour "$1" && [ "$colour" != "$2" ]; }
# activate_caption TITLE: that window, in front, told to draw its caption
# active (the probe's "activate"); true once the screen shows the change.
activate_caption() {
    caption_colour "$1" || return 1
    local was=$colour
    ask activate "$1" && [ "$reply" = $'active\n' ] || return 1
    wait_until 10 caption_is_not "$1" "$was"
}

# The driver's device, seen by the probe.
device_present() { ask wait-device "$1" "$PORT" && [ "$reply" = $'present\n' ]; }
device_absent() { ask wait-no-device "$1" "$PORT" && [ "$reply" = $'absent\n' ]; }

# probe_session PROBE_LOG SC_LOG: the probe, and with it the prefix's Wine
# session; true once Wine's start-up has ended and the driver offers its
# device (driver_up). Under emulation Wine's start-up now and then hangs for
# good instead (wineboot still running many minutes on, every program
# started in the session waiting on it): such a session is told within two
# minutes, ended, and started again, three tries in all. WINE_HUNG counts
# the tries that hung.
WINE_HUNG=0
probe_session() {
    local try t0
    WINE_HUNG=0
    for try in 1 2 3; do
        t0=$(now_ms)
        start_probe "$1"
        if wine_started; then
            driver_up "$2" device_present
            return
        fi
        WINE_HUNG=$try
        note "Wine's start-up hung (try $try, $(($(now_ms) - t0)) ms): the session is ended and started again"
        stop_probe
        stop_wine_prefix
    done
    return 1
}
# wine_started: true once the probe answers and Wine's start-up of the
# session (wineboot) has ended, about half a minute under emulation.
wine_started() {
    local deadline=$((SECONDS + 120))
    ask wait-gone 60000 "no such window" && [ "$reply" = $'gone\n' ] || return 1
    wait_until $((deadline - SECONDS)) wine_boot_ended
}
