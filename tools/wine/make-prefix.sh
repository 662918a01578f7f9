#!/usr/bin/env bash
# make-prefix.sh PREFIX_DIR SYS_FILE
#
# Makes, or brings up to date, a 32-bit Wine prefix with the virtual VKPDX
# driver installed as the auto-start kernel service "vkpdx" (Start 2), so
# that \\.\VKPDX\ exists whenever the prefix's wineserver runs. Idempotent:
# when the prefix already holds the same driver and settings it only makes
# sure there is no dosdevices/vkpdx entry (which would hide the driver's
# link) and returns at once, without starting Wine.
#
# Needs no display. Prints nothing unless something fails (then the tail of
# the log PREFIX_DIR/make-prefix.log). On machines whose kernel cannot run
# 32-bit programs it sets up qemu-i386 first (wine32/wine32-env.sh).
#
# Besides the driver it sets, in the prefix (see the report in README.md):
#   - ServicesPipeTimeout 120 s: under emulation a driver host can take more
#     than Wine's default to report that it started;
#   - no automatic debugger (AeDebug): a crashing Wine helper process ends
#     instead of starting winedbg;
#   - the hardware bus drivers winebus and wineusb disabled: nothing here
#     uses them, and they cost start-up time.
# The record path is not touched: see set-record-path.sh.
#
# FLASHLYN_FIRST_BOOT_LIMIT=SECONDS bounds the first try of making a new
# prefix (default 240, as every later try): a test cuts it short to see the
# next try make the prefix whole.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PREFIX_DIR SYS_FILE" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$(realpath -m "$1")"
sys="$(realpath "$2")"
[ -f "$sys" ] || { echo "make-prefix: no driver file $2" >&2; exit 2; }

# Bump when the settings below change, so that existing prefixes are redone.
settings_version=1

installed="$prefix/drive_c/windows/system32/drivers/vkpdx.sys"
marker="\"FlashlynPrefixSettings\"=\"$settings_version\""
# A prefix is made once it holds our settings (of any version), which are
# stored only after "wineboot -i" ended well. Until then it is half made,
# whatever files it holds: Wine itself writes system.reg and
# .update-timestamp early, and a prefix with a .update-timestamp is taken
# for a made one ("could not load kernel32.dll").
# A helper that crashed during the boot can also leave out a service with no
# word: the mount manager's, which makes every COM port, is looked for.
has_mount_manager() { grep -qF '[System\\CurrentControlSet\\Services\\MountMgr]' "$prefix/system.reg"; }
made() { [ -f "$prefix/system.reg" ] && grep -q '^"FlashlynPrefixSettings"=' "$prefix/system.reg" && has_mount_manager; }
boot_limit=240

if [ -f "$prefix/system.reg" ] && cmp -s "$sys" "$installed" && grep -qF "$marker" "$prefix/system.reg" &&
    has_mount_manager; then
    rm -rf "$prefix/dosdevices/vkpdx"
    exit 0
fi

env_lines="$("$here/wine32/wine32-env.sh")" || exit 1
eval "$env_lines"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
mkdir -p "$prefix"
log="$prefix/make-prefix.log"
: > "$log"
fail() {
    echo "make-prefix: $*" >&2
    tail -n 20 "$log" >&2 || true
    exit 1
}
# Nothing fails without a word: a command that stops the script names itself.
trap 'fail "line $LINENO: \"$BASH_COMMAND\" failed"' ERR

# wine_try SECONDS CMD...: one bounded try of a Wine start-up command. Under
# emulation Wine's own helpers now and then crash or hang on the way: a
# failed try ends the session, so that the next one starts clean.
wine_try() {
    local limit=$1 rc=0
    shift
    timeout "$limit" "$@" >>"$log" 2>&1 || rc=$?
    [ "$rc" != 0 ] || return 0
    echo "make-prefix: \"$*\" ended with status $rc" >>"$log"
    end_session
    return 1
}
# Ends the prefix's Wine session, bounded, leaving none of its processes.
end_session() {
    "$here/wine-session.sh" end "$prefix" >>"$log" 2>&1 || true
}

if ! made; then
    # No Mono or Gecko: nothing here needs them, and they would be looked for.
    # Each try starts from an empty folder (the log kept): whatever a cut
    # try left would make the next one fail. A whole boot takes about half
    # a minute under emulation.
    booted=0
    limit=${FLASHLYN_FIRST_BOOT_LIMIT:-$boot_limit}
    for _ in 1 2 3; do
        find "$prefix" -mindepth 1 -maxdepth 1 ! -name make-prefix.log -exec rm -rf {} +
        if WINEDLLOVERRIDES="mscoree=;mshtml=" wine_try "$limit" wineboot -i; then
            # The registry is on disk once the session has ended.
            wine_try 120 wineserver -w || true
            if has_mount_manager; then
                booted=1
                break
            fi
            echo "make-prefix: the boot installed no MountMgr service" >>"$log"
        fi
        limit=$boot_limit
    done
    [ "$booted" = 1 ] || fail "wineboot -i failed three times"
fi

mkdir -p "$(dirname "$installed")"
if ! cmp -s "$sys" "$installed"; then
    # A new file, not an overwrite: a running driver host keeps its mapping intact.
    cp "$sys" "$installed.new" && mv -f "$installed.new" "$installed"
    driver_changed=1
fi

reg="$prefix/vkpdx-service.reg"
cat > "$reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\vkpdx]
"Type"=dword:00000001
"Start"=dword:00000002
"ErrorControl"=dword:00000001
"ImagePath"="C:\\\\windows\\\\system32\\\\drivers\\\\vkpdx.sys"
"DisplayName"="Virtual VKPDX pole display port"
$marker

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control]
"ServicesPipeTimeout"=dword:0001d4c0

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]
"Debugger"=""
"Auto"="1"

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\winebus]
"Start"=dword:00000004

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\wineusb]
"Start"=dword:00000004
EOF

if [ "${driver_changed:-0}" = 1 ]; then
    # A running session still has the old driver: end it so the next start loads the new one.
    end_session
fi
# Let the session end so that the registry is on disk (and the next start is clean).
stored=0
for _ in 1 2 3; do
    if wine_try 300 wine regedit /S "$reg"; then
        wine_try 120 wineserver -w || true
        if grep -qF "$marker" "$prefix/system.reg"; then
            stored=1
            break
        fi
    fi
done
[ "$stored" = 1 ] || fail "the service key did not reach system.reg in three tries"
rm -rf "$prefix/dosdevices/vkpdx"
