#!/usr/bin/env bash
# The Win32 port under Wine against pseudo-terminals that the prefix's
# dosdevices map as COM5 and COM12: the line set-up goes through, every byte
# arrives unchanged, COM12 opens through the device namespace, an absent
# port does not open.
# Usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies of the checks read variables set here, inside their quotes; the
# plumbing sets reply, colour, app_status and pty_port:
# shellcheck disable=SC2034,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test comm 1 "$@"
EXE=$WIN/tests/e2e/comm/comm_check.exe

need win32-release "$EXE"

# The prefix of the tests (with the driver when the build has it).
[ -f "$VKPDX_SYS" ] || VKPDX_SYS=""
make_wine_prefix "$VKPDX_SYS" || { bad "the Wine prefix could not be made"; exit; }

make_tmp WORK
SINKS=()

# start_sink N: a pseudo-terminal that collects what it gets, as COM port N.
start_sink() {
  local port=com$1
  python3 "$HERE/pty_sink.py" "$WORK/$port.pty" "$WORK/$port.out" >"$WORK/$port.ready" &
  SINKS+=("$!")
  track "$!"
  wait_until 10 grep -q ready "$WORK/$port.ready" 2>/dev/null || return 1
  wine_com_link "$1" "$(readlink "$WORK/$port.pty")"
}
# The check program's run against COM5 and COM12: its own lines in
# check.txt and check.err (Wine's in wine.log), its status in CHECK_STATUS,
# and what each terminal received in comN.out, once the sinks have read
# all and ended.
fixture_check_run_on_com5_and_com12() {
  local n pid
  for n in 5 12; do
    start_sink "$n" || { bad "pseudo-terminal for com$n"; exit; }
  done
  pushd "$WORK" >/dev/null || exit
  wine_session_run "$WORK/check.txt" "$WORK/check.err" "$WORK/wine.log" 300 "$EXE"
  popd >/dev/null || exit
  CHECK_STATUS=$STATUS
  # Stop the sinks: each reads what is left and exits.
  for pid in "${SINKS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${SINKS[@]}"; do wait "$pid" 2>/dev/null; done
  SINKS=()
}
fixture_check_run_on_com5_and_com12

# The check program's own verdicts, one a line.
while IFS= read -r line; do
  case "$line" in
    ok:*) ok "${line#ok: }" ;;
    FAIL:*) bad "${line#FAIL: }" ;;
  esac
done < <(tr -d '\r' <"$WORK/check.txt")

expect "the check program ends with status 0, or names its failure" '
  [ "$CHECK_STATUS" = 0 ] || grep -q FAIL "$WORK/check.txt" || {
    echo "status $CHECK_STATUS; its standard error:"; tail -5 "$WORK/check.err"
    echo "Wine:"; tail -5 "$WORK/wine.log"; false; }'

# What each terminal received: every byte value, then the name, per cycle.
bytes_received() {
  local port=$1
  shift
  python3 - "$WORK/$port.out" "$@" <<'PY'
import sys
got = open(sys.argv[1], "rb").read()
want = b"".join(bytes(range(256)) + name.encode() + b"\n" for name in sys.argv[2:])
if got != want:
    print(f"  got {len(got)} bytes, expected {len(want)}; first difference at "
          f"{next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))}")
    sys.exit(1)
PY
}
expect "COM5 and com5 bytes arrive unchanged, in order" 'bytes_received com5 COM5 com5'
expect "COM12 bytes arrive unchanged" 'bytes_received com12 COM12'
exit
