#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../tools
# wine_run.sh PREFIX EXE FOLDER RECORD cli|gui
#
# One download under Wine through the virtual VKPDX driver of PREFIX, with
# the driver's record stream going to RECORD (emptied first):
#   cli  EXE is flashlyn-cli.exe, run in FOLDER on the display's own path;
#   gui  EXE is Flashlyn.exe, run in FOLDER on the X display of $DISPLAY and
#        driven from the keyboard: Tab to the download button, Space, then
#        OK on the closing message and Escape to end the program; the screen
#        probe of the window tests (beside EXE in the same build) says when
#        the window is ready for each.
# Exit status 0 when the program ended after a whole download.
set -uo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 PREFIX EXE FOLDER RECORD cli|gui" >&2
    exit 2
fi
FLASHLYN_WINE_PREFIX=$1
tools=$(dirname "$0")/../tools
source "$tools/script.sh"
source "$tools/builds.sh"
source "$tools/wine/prefix.sh"
source "$tools/screen/probe.sh"
source "$tools/app.sh"
prefix=$FLASHLYN_WINE_PREFIX exe=$2 folder=$3 record=$4 mode=$5
wine_env || exit 2

# The driver appends to the file it keeps open: truncate, never delete.
if [ ! -f "$record" ] || [ "$(cat "$record.path" 2>/dev/null)" != "$prefix" ]; then
    "$ROOT/tools/wine/set-record-path.sh" "$prefix" "$record" || exit 2
    echo "$prefix" >"$record.path"
fi
: >"$record"

if [ "$mode" = cli ]; then
    cd "$folder" && exec timeout 300 wine "$exe" --quiet
fi

script_begin
builds "$(dirname "$exe")"
FLASHLYN_EXE=$exe
# The screen probe tells when the window takes keys; it idles meanwhile.
start_probe /dev/null
start_app "$folder" -
# Exit has the focus once the window is up.
if ! wait_window "$MAIN" 120000 || ! ask wait-focus 30000 "$MAIN" 2 || [ "$reply" != $'focused\n' ]; then
    echo "wine_run: the main window did not show" >&2
    exit 1
fi
# The download button is three stops on from Exit.
xdotool key Tab Tab Tab space
if ! wait_window "$BOX" 300000; then
    echo "wine_run: no closing message" >&2
    exit 1
fi
xdotool key Return
ask wait-gone 30000 "$BOX"
xdotool key Escape
wait_app 30 || exit 1
exit "$app_status"
