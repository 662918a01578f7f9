# shellcheck shell=bash
# Its variables are for the scripts that source it:
# shellcheck disable=SC2034
# The one Wine prefix of the tests and tools (FLASHLYN_WINE_PREFIX), with the
# virtual display's driver: entering it (wine_env), making it
# (make_wine_prefix), waiting for and ending its session (wine_wait,
# stop_wine_prefix), and telling Wine's start-up still running
# (wine_boot_ended). The scripts beside this file do the work: make-prefix.sh,
# wine-env.sh (with wine32/, the qemu set-up of 32-bit Wine), wine-session.sh.
# Sourced; needs tools/script.sh (ROOT, SCRIPT_OWN_WINE) before it; defines
# functions and variables only.

FLASHLYN_WINE_PREFIX=$(realpath -m "${FLASHLYN_WINE_PREFIX:-$ROOT/build/wine-prefix}")
export FLASHLYN_WINE_PREFIX

wine_env() { eval "$("$ROOT/tools/wine/wine-env.sh" "$FLASHLYN_WINE_PREFIX")"; }
# make_wine_prefix [SYS]: makes the prefix, or brings it up to date, with the
# driver SYS (none: a plain prefix when there is none yet), and enters it.
# A prefix made here is this script's: its Wine session ends with it.
make_wine_prefix() {
    [ -f "$FLASHLYN_WINE_PREFIX/system.reg" ] || SCRIPT_OWN_WINE=1
    if [ -n "${1:-}" ]; then
        # Each Wine start-up inside is bounded and tried again; this bounds the whole.
        local rc=0
        timeout 3000 "$ROOT/tools/wine/make-prefix.sh" "$FLASHLYN_WINE_PREFIX" "$1" || rc=$?
        [ "$rc" != 124 ] || echo "make-prefix.sh: no end after 50 minutes" >&2
        [ "$rc" = 0 ] || return 1
        wine_env
    else
        wine_env
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot -i >/dev/null 2>&1
            wine_wait
        fi
    fi
}
# Ends the prefix's Wine session, and waits until it has ended: a program
# started meanwhile would join the dying server and hang. No process of the
# prefix is left (wine-session.sh).
stop_wine_prefix() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    # No session running is no failure (./run sources this under set -e).
    "$ROOT/tools/wine/wine-session.sh" end "$WINEPREFIX" || true
}
# Waits for the session's end, bounded: under emulation a crashed helper can
# keep the server waiting for ever; then the session is ended by force.
wine_wait() {
    timeout 120 wineserver -w 2>/dev/null && return 0
    stop_wine_prefix
}
wine_boot_ended() { ! "$ROOT/tools/wine/wine-session.sh" booting "$WINEPREFIX"; }
