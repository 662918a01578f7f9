#!/usr/bin/env bash
# The Win32 port under Wine against pseudo-terminals that the prefix's
# dosdevices map as COM5 and COM12: the line set-up goes through, every byte
# arrives unchanged, COM12 opens through the device namespace, an absent
# port does not open.
# Usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
set -uo pipefail
WIN_BUILD=$(cd "${1:?win32 build dir}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
EXE=$WIN_BUILD/tests/e2e/comm/comm_check.exe

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
finish() {
  echo "comm: $passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}

if [ ! -f "$EXE" ]; then
  fail "no $EXE (build the win32-release preset)"
  finish
fi

# The prefix of the test run when there is one; else one of our own.
export WINEARCH=win32 WINEDEBUG=-all
OWN_PREFIX=0
if [ -f "$ROOT/build/wine-prefix/system.reg" ]; then
  export WINEPREFIX=$ROOT/build/wine-prefix
else
  export WINEPREFIX=$ROOT/build/comm-prefix
  OWN_PREFIX=1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1
  fi
fi
mkdir -p "$WINEPREFIX/dosdevices"

WORK=$(mktemp -d)
SINKS=()
cleanup() {
  local pid
  for pid in "${SINKS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${SINKS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -f "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com12"
  rm -rf "$WORK"
  # Our own prefix's server goes with us; a shared prefix's stays.
  [ "$OWN_PREFIX" = 1 ] && wineserver -k 2>/dev/null
  return 0
}
trap cleanup EXIT

start_sink() {
  local port=$1
  python3 "$HERE/pty_sink.py" "$WINEPREFIX/dosdevices/$port" "$WORK/$port.out" >"$WORK/$port.ready" &
  SINKS+=("$!")
  local i
  for i in $(seq 100); do
    grep -q ready "$WORK/$port.ready" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
for port in com5 com12; do
  start_sink "$port" || { fail "pseudo-terminal for $port"; finish; }
done

rc=0
(cd "$WORK" && timeout 300 wine "$EXE") >"$WORK/check.txt" 2>"$WORK/check.err" || rc=$?

# Stop the sinks: each reads what is left and exits.
for pid in "${SINKS[@]}"; do kill "$pid" 2>/dev/null; done
for pid in "${SINKS[@]}"; do wait "$pid" 2>/dev/null; done
SINKS=()

while IFS= read -r line; do
  case "$line" in
    ok:*) pass "${line#ok: }" ;;
    FAIL:*) fail "${line#FAIL: }" ;;
  esac
done < <(tr -d '\r' <"$WORK/check.txt")
if [ "$rc" != 0 ] && ! grep -q FAIL "$WORK/check.txt"; then
  fail "check program ended with status $rc"
  sed 's/^/  /' "$WORK/check.err" | tail -5
fi

# What each terminal received: every byte value, then the name, per cycle.
expect_bytes() {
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
if expect_bytes com5 COM5 com5; then pass "COM5 and com5 bytes arrive unchanged, in order"; else fail "bytes on com5"; fi
if expect_bytes com12 COM12; then pass "COM12 bytes arrive unchanged"; else fail "bytes on com12"; fi

finish
