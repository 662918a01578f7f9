#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../tools
# wine_unit_tests.sh EXE [ARG...]: the unit tests cross-built for Windows
# (EXE, in the tests folder of the win32 build), run under Wine in a session
# of their own (wine_session_run: a start-up of Wine that fails before the
# tests say anything is made again). GoogleTest's output reaches this script
# through files of its own, apart from Wine's lines, and is passed on as it
# is; Wine's log of the session goes to standard error after it. They pass
# on status 0 with GoogleTest's closing line: a client whose Wine server
# went away ends with status 0 too, having run nothing.
set -uo pipefail
tools=$(dirname "$0")/../tools
source "$tools/script.sh"
source "$tools/builds.sh"
source "$tools/wine/prefix.sh"
source "$tools/wine/session.sh"
if [ $# -lt 1 ]; then
    echo "usage: $0 EXE [ARG...]" >&2
    exit 2
fi
builds "$(dirname "$1")/.."
wine_env
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
wine_session_run "$work/out" "$work/err" "$work/wine.log" 0 "$@"
cat "$work/out"
cat "$work/err" >&2
[ "$STATUS" = 0 ] || { cat "$work/wine.log" >&2; exit "$STATUS"; }
if ! tr -d '\r' <"$work/out" | grep -qE '^\[  PASSED  \] [0-9]+ tests?\.$'; then
    echo "wine_unit_tests: the tests ended without GoogleTest's closing line; Wine's log:" >&2
    cat "$work/wine.log" >&2
    exit 1
fi
