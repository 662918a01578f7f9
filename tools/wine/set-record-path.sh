#!/usr/bin/env bash
# set-record-path.sh PREFIX_DIR UNIX_PATH
#
# Points the virtual VKPDX driver of a prefix at a record file, FIFO or
# pseudo-terminal: sets the REG_SZ value RecordPath of its service key to the
# NT path of UNIX_PATH (\??\Z:\...). An empty UNIX_PATH removes the value:
# the driver then records nothing. The driver reads the value at each first
# open, so this works while the prefix's wineserver runs, between two opens.
# A regular file is created if missing and appended to. The driver keeps the
# record open while RecordPath stays the same; a file deleted meanwhile is
# noticed at the next first open and made anew (truncating it, : > FILE,
# works at any time).
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 PREFIX_DIR UNIX_PATH" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
env_lines="$("$here/wine-env.sh" "$1")" || exit 1
eval "$env_lines"
key='HKLM\System\CurrentControlSet\Services\vkpdx'
if [ -z "$2" ]; then
    wine reg delete "$key" /v RecordPath /f >/dev/null 2>&1 || true
    exit 0
fi
abs="$(realpath -m "$2")"
nt="\\??\\Z:${abs//\//\\}"
wine reg add "$key" /v RecordPath /t REG_SZ /d "$nt" /f >/dev/null 2>&1 || {
    echo "set-record-path: wine reg add failed" >&2
    exit 1
}
