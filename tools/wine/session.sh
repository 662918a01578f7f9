# shellcheck shell=bash
# A Windows console program run under Wine with its standard output and
# error in files that only it writes to: wine_program in the session there
# is, wine_session_run in a session of its own, and wine_path for the paths
# they hand over.
# Sourced; needs tools/script.sh (note, ended), tools/builds.sh
# (STDIO_FILES_EXE) and tools/wine/prefix.sh (a prefix entered, wine_wait,
# stop_wine_prefix, wine_boot_ended) before it; defines functions only.
#
# What the program writes reaches OUT and ERR and nothing else does:
# stdio_files.exe opens the two files on the Windows side and hands them to
# the program as its standard output and error. Wine's own lines (its loader,
# the clients of a crashing server, qemu, and every helper a session starts,
# which inherit the Unix streams of the session's first process) go to the
# Unix streams of the processes, all of them into LOG, appended to. So a
# check compares the program's exact output, and only LOG is Wine's.

# wine_path PATH: the Windows name of a path of this machine (drive Z: is /).
wine_path() {
    local abs
    abs=$(realpath -m "$1")
    printf 'Z:%s' "${abs//\//\\}"
}

# wine_program OUT ERR LOG SECONDS EXE [ARG...]: runs the Windows console
# program EXE with ARGs under Wine in the prefix's session (started by it
# when there is none), bounded by SECONDS (0: no bound); its exit status in
# STATUS. Status 125 or 126 is stdio_files.exe's own: it could not open a
# file or start EXE (said in LOG).
wine_program() {
    local out=$1 err=$2 log=$3 limit=$4
    shift 4
    rm -f "$out" "$err"
    if [ ! -f "$STDIO_FILES_EXE" ]; then
        echo "wine_program: no $STDIO_FILES_EXE (build the win32-release preset)" >>"$log"
        STATUS=125
        return 0
    fi
    timeout "$limit" wine "$STDIO_FILES_EXE" "$(wine_path "$out")" "$(wine_path "$err")" "$@" >>"$log" 2>&1
    STATUS=$?
}

# wine_session_run OUT ERR LOG SECONDS EXE [ARG...]: wine_program for a
# program that starts the prefix's session; once it has ended, waits for the
# session's end (a program started while a session ends joins the dying
# server and hangs).
#
# Under emulation Wine's start-up now and then fails: its server crashes and
# the program's process hangs on it (such a run is ended once the crash
# shows in LOG), or a helper crashes, or wineboot hangs until the run's time
# is up. When then the program said nothing at all (OUT and ERR empty), it
# never ran: the run is made again in a new session, three tries in all. (A
# client whose server went away ends with status 0, so the status tells
# nothing here.) Whatever the program said counts as it is.
wine_session_run() {
    local out=$1 err=$2 log=$3 limit=$4 try pid hung from
    shift 4
    if [ ! -f "$STDIO_FILES_EXE" ]; then
        wine_program "$out" "$err" "$log" "$limit" "$@"
        return 0
    fi
    for try in 1 2 3; do
        rm -f "$out" "$err"
        touch "$log"
        from=$(($(stat -c %s "$log") + 1))
        echo "## $* (try $try)" >>"$log"
        # As wine_program does, in the background: a crash that shows in LOG ends it.
        timeout "$limit" wine "$STDIO_FILES_EXE" "$(wine_path "$out")" "$(wine_path "$err")" "$@" >>"$log" 2>&1 &
        pid=$!
        while ! ended "$pid"; do
            if tail -c +"$from" "$log" | grep -qF "wineserver crashed"; then
                kill "$pid" 2>/dev/null
                break
            fi
            sleep 0.5
        done
        wait "$pid"
        STATUS=$?
        hung=0
        [ "$STATUS" = 124 ] && ! wine_boot_ended && hung=1
        wine_wait
        { [ -s "$out" ] || [ -s "$err" ]; } && return 0
        { [ "$hung" = 1 ] || tail -c +"$from" "$log" | grep -qE "wineserver crashed|uncaught target signal"; } ||
            return 0
        note "Wine's start-up failed before the program ran (try $try): started again"
        stop_wine_prefix
    done
}
