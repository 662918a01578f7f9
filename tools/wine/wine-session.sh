#!/usr/bin/env bash
# wine-session.sh end|booting|pids PREFIX_DIR - the Wine session of a prefix.
#
#   end      ends the session and waits for its end, bounded: the server is
#            asked first; when it does not end within a minute its clients
#            are killed. A process of the prefix that the server no longer
#            reaches (under emulation: one cut while it started, or one left
#            when the server crashed) is then ended by its PID.
#   booting  true while Wine's start-up (wineboot.exe) runs in the prefix:
#            about half a minute under emulation; one that runs for minutes
#            has hung, and the session has to be started again.
#   pids     the PIDs of the prefix's processes, one a line.
#
# A process of the prefix is one of this user's Wine processes (Wine's own
# programs, or qemu-i386 running them) whose environment names the prefix:
# processes started for it, never anything else.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 end|booting|pids PREFIX_DIR" >&2
    exit 2
fi
what=$1
prefix="$(realpath -m "$2")"
export WINEPREFIX="$prefix"

# prefix_pids [PATTERN]: the prefix's processes (whose command line holds PATTERN).
prefix_pids() {
    local file dir exe
    for file in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
        dir=${file%/environ}
        [ -O "$dir" ] || continue
        exe=$(readlink "$dir/exe" 2>/dev/null) || continue
        case "$exe" in /usr/lib/wine/* | */qemu-i386*) ;; *) continue ;; esac
        if [ -n "${1:-}" ]; then
            tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | grep -qiF "$1" || continue
        fi
        echo "${dir#/proc/}"
    done
}

case "$what" in
pids) prefix_pids ;;
booting) [ -n "$(prefix_pids wineboot.exe)" ] ;;
end)
    wineserver -k 2>/dev/null
    if ! timeout 60 wineserver -w 2>/dev/null; then
        wineserver -k9 2>/dev/null
        timeout 30 wineserver -w 2>/dev/null
    fi
    left=$(prefix_pids)
    [ -n "$left" ] || exit 0
    # shellcheck disable=SC2086
    kill -9 $left 2>/dev/null
    for _ in $(seq 100); do
        [ -n "$(prefix_pids)" ] || exit 0
        sleep 0.1
    done
    echo "wine-session: processes of $prefix left running: $(prefix_pids | tr '\n' ' ')" >&2
    exit 1
    ;;
*)
    echo "usage: $0 end|booting|pids PREFIX_DIR" >&2
    exit 2
    ;;
esac
