# A Windows console program run under Wine in a session of its own
# (wine_session_run), and the filter of Wine's noise from its standard error
# (wine_noise_filtered).
# Sourced; needs tools/script.sh (note, ended) and tools/wine/prefix.sh (a
# prefix entered, wine_wait, stop_wine_prefix, wine_boot_ended) before it;
# defines functions only.

# Under qemu's emulation a helper process of Wine itself, or its server,
# sometimes crashes and says so on the same stderr (the session's helpers
# inherit the first program's); those lines are not the program's. glibc's
# assertion from a crashing helper (winedevice.exe's unwinder) may come with
# its line's start cut off; glibc's heap checks abort a crashing helper with
# a line such as "free(): invalid pointer"; the mount manager's D-Bus
# library says why it fails in three lines.
wine_noise_filtered() {
    # A helper's "wine client error:NN: " and the reason after it are two
    # writes: the program's own line may come between them and glue onto
    # the first (that line is kept), leaving the reason on a line of its
    # own ("read: Bad address", "partial write 0").
    sed -E 's/^wine client error:[0-9a-f]+: (flashlyn-cli: )/\1/' |
        grep -vE '^((read|write|sendmsg|recvmsg): [A-Z][a-z]+( [a-z]+)*|partial [a-z ]+ -?[0-9]+)$' |
        grep -vE '^([a-z_]+\(\): [a-z]|double free or corruption|corrupted size vs\. prev_size)' |
        grep -vE '^(wine: |wine client error|wineserver crashed|qemu: |\*\*\* stack smashing detected|Inconsistency detected by ld\.so|libgcc_s\.so\.1 must be installed for|dbus\[[0-9]+\]: |This is normally a bug in some application using the D-Bus library|  D-Bus not built with -rdynamic)|unwind-link\.c:[0-9]+: __libc_unwind_link_get: Assertion' || true
}
# wine_session_run OUT ERR CMD...: runs CMD, a program under Wine that starts the
# prefix's session, with its output in the files OUT and ERR, sets STATUS,
# then waits for the session's end (a program started while a session ends
# joins the dying server and hangs). Under emulation Wine's start-up now and
# then fails: its server crashes and the program's process hangs on it
# (such a run is ended once the crash shows), or a helper crashes, or
# wineboot hangs until the run's time is up. When then the program said
# nothing at all (no line of its own in either file), it never ran: the run
# is made again in a new session, three tries in all. (A client whose server
# went away ends with status 0, so the status tells nothing here.) Whatever
# the program said counts as it is.
wine_session_run() {
    local out=$1 err=$2 try pid hung
    shift 2
    for try in 1 2 3; do
        rm -f "$out" "$err"
        "$@" >"$out" 2>"$err" &
        pid=$!
        while ! ended "$pid"; do
            if grep -qF "wineserver crashed" "$err"; then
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
        [ ! -s "$out" ] && [ -z "$(tr -d '\r' <"$err" | wine_noise_filtered)" ] &&
            { [ "$hung" = 1 ] || grep -qE "wineserver crashed|uncaught target signal" "$err"; } || return 0
        note "Wine's start-up failed before the program ran (try $try): started again"
        stop_wine_prefix
    done
}
