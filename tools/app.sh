# shellcheck shell=bash
# Flashlyn.exe under Wine: the texts of its windows, starting it and waiting
# for its end (start_app, wait_app), and the frames Wine draws for it where
# no window manager does (wine_frames_drawn).
# Sourced; needs tools/script.sh, tools/builds.sh (FLASHLYN_EXE) and
# tools/wine/prefix.sh (a prefix entered) before it; defines functions and
# variables only.
# shellcheck disable=SC2034

# Texts of the program's windows.
MAIN='Update VK2200 Command Firmware       02-14-2012'
ABOUT='About Flashlyn'
BOX='Flashlyn'

# start_app FOLDER LOG: the program in FOLDER, its output in LOG (-: left as
# it is); its PID in app_pid.
app_pid=""
start_app() {
    if [ "$2" = - ]; then
        (cd "$1" && exec wine "$FLASHLYN_EXE") &
    else
        (cd "$1" && exec wine "$FLASHLYN_EXE") >"$2" 2>&1 &
    fi
    app_pid=$!
    track "$app_pid"
}
# wait_app SECONDS: waits for the program to end (else ends it); its exit
# status in app_status, false when it had to be ended.
wait_app() {
    app_status=""
    if wait_until "$1" ended "$app_pid"; then
        wait "$app_pid"
        app_status=$?
        app_pid=""
        return 0
    fi
    end_pid "$app_pid"
    app_pid=""
    return 1
}

# wine_frames_drawn LOG: with no window manager nobody draws the windows'
# frames and captions: Wine then draws them itself, as Windows does, for
# Flashlyn.exe's windows, until the exit (other runs share the prefix and
# expect no change).
FRAMES_KEY='HKCU\Software\Wine\AppDefaults\Flashlyn.exe\X11 Driver'
wine_frames_drawn() {
    at_exit "timeout 120 wine reg delete \"\$FRAMES_KEY\" /v Decorated /f >>\"$1\" 2>&1"
    timeout 120 wine reg add "$FRAMES_KEY" /v Decorated /d N /f >>"$1" 2>&1
}
