#!/usr/bin/env bash
# wine_run.sh PREFIX EXE FOLDER RECORD cli|gui
#
# One download under Wine through the virtual VKPDX driver of PREFIX, with
# the driver's record stream going to RECORD (emptied first):
#   cli  EXE is flashlyn-cli.exe, run in FOLDER on the display's own path;
#   gui  EXE is Flashlyn.exe, run in FOLDER on the X display of $DISPLAY and
#        driven from the keyboard: Tab to the download button, Space, then
#        OK on the closing message and Escape to end the program.
# Exit status 0 when the program ended after a whole download.
set -uo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 PREFIX EXE FOLDER RECORD cli|gui" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
prefix=$1 exe=$2 folder=$3 record=$4 mode=$5
eval "$("$root/sim/vkpdx/wine-env.sh" "$prefix")" || exit 2

# The driver appends to the file it keeps open: truncate, never delete.
if [ ! -f "$record" ] || [ "$(cat "$record.path" 2>/dev/null)" != "$prefix" ]; then
    "$root/sim/vkpdx/set-record-path.sh" "$prefix" "$record" || exit 2
    echo "$prefix" >"$record.path"
fi
: >"$record"

if [ "$mode" = cli ]; then
    cd "$folder" && exec timeout 300 wine "$exe" --quiet
fi

MAIN='Update VK2200 Command Firmware'
(cd "$folder" && exec wine "$exe") &
app=$!
finish() {
    if kill -0 "$app" 2>/dev/null; then kill "$app" 2>/dev/null; fi
    wait "$app" 2>/dev/null
}
trap finish EXIT
if ! timeout 120 xdotool search --sync --onlyvisible --name "$MAIN" >/dev/null; then
    echo "wine_run: the main window did not show" >&2
    exit 1
fi
sleep 1
# Exit has the focus at start; the download button is three stops on.
xdotool key Tab Tab Tab space
if ! timeout 300 xdotool search --sync --onlyvisible --name '^Flashlyn$' >/dev/null; then
    echo "wine_run: no closing message" >&2
    exit 1
fi
sleep 0.5
xdotool key Return
sleep 1
xdotool key Escape
for _ in $(seq 300); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
wait "$app"
