#!/usr/bin/env bash
# The dialog itself: Flashlyn.exe under Wine, its port \\.\VKPDX\ served by
# the virtual driver in the Wine prefix, the driver's record read by the
# virtual display vk2200-sim, the sample command sets in the working folder.
#   - With an X display (DISPLAY set) the window is yours: download, stop,
#     download again; each download's verdict is printed when it ends, and
#     the script ends when the window is closed.
#   - Without one it runs on a virtual display (Xvfb), presses Start Download
#     itself, waits for the completion message, takes screenshots, presses
#     OK and Exit, and prints the verdict.
# ./run gui builds first; run alone, it expects the native-release and
# win32-release builds (or the folders named by FLASHLYN_NATIVE_BUILD and
# FLASHLYN_WIN32_BUILD). The prefix is build/wine-prefix (or
# FLASHLYN_WINE_PREFIX), made here when missing (about a minute).
# Everything it writes goes to build/gui-demo/.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NATIVE=$(realpath -m "${FLASHLYN_NATIVE_BUILD:-$ROOT/build/native-release}")
WIN=$(realpath -m "${FLASHLYN_WIN32_BUILD:-$ROOT/build/win32-release}")
PREFIX=$(realpath -m "${FLASHLYN_WINE_PREFIX:-$ROOT/build/wine-prefix}")
SIM=$NATIVE/sim/vk2200-sim
EXE=$WIN/Flashlyn.exe
PROBE_EXE=$WIN/tests/e2e/gui/flashlyn_gui_probe.exe
SYS=$WIN/vkpdx/vkpdx.sys
OUT=$ROOT/build/gui-demo
REL=${OUT#"$ROOT"/}

MAIN='Update VK2200 Command Firmware       02-14-2012'
BOX='Flashlyn'
PORT='\\.\VKPDX\'

say() { echo "gui: $*"; }
die() {
  echo "gui: $*" >&2
  exit 1
}
for f in "$SIM" "$EXE" "$PROBE_EXE" "$SYS"; do
  [ -f "$f" ] || die "no $f; run ./run gui"
done

rm -rf "$OUT"
mkdir -p "$OUT/set"
cp "$ROOT"/samples/*.C1F "$OUT/set/"

XVFB_PID=
PROBE_PID_=
APP_PID=
SIM_PID=
RECORD_SET=0
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
  [ "$RECORD_SET" = 1 ] && "$ROOT/sim/vkpdx/set-record-path.sh" "$PREFIX" "" 2>/dev/null
  if [ -n "$PROBE_PID_" ]; then
    { echo quit >&"${PROBE[1]}"; } 2>/dev/null
    sleep 1
    kill "$PROBE_PID_" 2>/dev/null
  fi
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

HEADLESS=0
if [ -z "${DISPLAY:-}" ]; then
  HEADLESS=1
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || die "Xvfb and xdotool are needed; run ./run deps"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$OUT/display" >"$OUT/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$OUT/display" ] && break; sleep 0.1; done
  [ -s "$OUT/display" ] || die "Xvfb did not start (see $REL/xvfb.log)"
  DISPLAY=":$(head -n1 "$OUT/display")"
  export DISPLAY
  say "no X display: running on a virtual one ($DISPLAY)"
fi

if [ ! -f "$PREFIX/system.reg" ]; then
  say "making the Wine prefix ${PREFIX#"$ROOT"/} with the virtual driver (about a minute)"
fi
"$ROOT/sim/vkpdx/make-prefix.sh" "$PREFIX" "$SYS" || die "make-prefix.sh failed"
eval "$("$ROOT/sim/vkpdx/wine-env.sh" "$PREFIX")"

# The screen probe of the window tests: waits for the driver and windows,
# reads the controls; it also keeps the Wine session up meanwhile.
coproc PROBE { exec wine "$PROBE_EXE" 2>"$OUT/probe.log"; }
PROBE_PID_=$PROBE_PID
asked=0
ask() { # ask FIELD... -> the answer in $reply (lines); false if none came
  local IFS=$'\t' line part pending="" limit=60
  case "$1" in wait-*) limit=$((limit + $2 / 1000)) ;; esac
  local deadline=$((SECONDS + limit))
  asked=$((asked + 1))
  reply=""
  printf '%s\t%s\n' "$asked" "$*" >&"${PROBE[1]}" || return 1
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$PROBE_PID_" 2>/dev/null; do
    # A read that times out keeps what it got of a line.
    if ! IFS= read -r -t 5 part <&"${PROBE[0]}"; then
      pending+="$part"
      continue
    fi
    line="$pending$part"
    pending=""
    line=${line%$'\r'}
    case "$line" in
      ". $asked") return 0 ;;
      ". "*) reply="" ;; # the end of an answer given up on earlier
      *) reply+="$line"$'\n' ;;
    esac
  done
  return 1
}
control() { printf '%s' "$reply" | awk -F'\t' -v id="$1" '$1 == id' | head -n1; }
click() {
  ask centre "$1" "$2"
  # shellcheck disable=SC2086
  xdotool mousemove $reply click 1
}
shot() {
  command -v import >/dev/null || return 0
  import -window root "$OUT/$1" 2>/dev/null && SHOTS+=("$REL/$1")
}

say "starting Wine and the virtual driver (under emulation this can take a while)"
# Under emulation the driver's host sometimes dies at a cold start: then
# the service is started again.
ask wait-device 45000 "$PORT"
for _ in 1 2 3; do
  [ "$reply" = $'present\n' ] && break
  say "the virtual driver is not there yet: starting its service again"
  wine sc start vkpdx >>"$OUT/sc-start.log" 2>&1
  ask wait-device 45000 "$PORT"
done
[ "$reply" = $'present\n' ] || die "the virtual driver did not come up (see $REL/probe.log)"

# vk2200-sim number $1 on the driver's record; more options follow.
mkfifo "$OUT/record.fifo"
start_sim() {
  local n=$1
  shift
  "$SIM" --record "$OUT/record.fifo" --report "$OUT/report-$n.json" --image "$OUT/image-$n.hex" "$@" \
    >"$OUT/verdict-$n.txt" 2>&1 &
  SIM_PID=$!
}
# Waits up to $1 s for the display to end by itself; SIM_STATUS its status.
end_sim() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$SIM_PID" 2>/dev/null
  wait "$SIM_PID"
  SIM_STATUS=$?
  SIM_PID=
}
# Prints the verdict of display number $1 when it saw a download at all.
show_verdict() {
  grep -q '"writes": 0,' "$OUT/report-$1.json" 2>/dev/null && return 1
  [ -f "$OUT/report-$1.json" ] || return 1
  echo
  cat "$OUT/verdict-$1.txt"
  echo "  report: $REL/report-$1.json, image: $REL/image-$1.hex"
}

(cd "$OUT/set" && exec wine "$EXE") >"$OUT/flashlyn.log" 2>&1 &
APP_PID=$!
ask wait-visible 180000 "$MAIN"
[ "$reply" = $'visible\n' ] || die "the window did not show (see $REL/flashlyn.log)"
# From here on (not the start-up's probe of the port) the display listens.
"$ROOT/sim/vkpdx/set-record-path.sh" "$PREFIX" "$OUT/record.fifo" || die "set-record-path.sh failed"
RECORD_SET=1

if [ "$HEADLESS" = 0 ]; then
  say "Flashlyn is on $DISPLAY; the samples are in $REL/set. Close the window to end."
  n=0
  while :; do
    n=$((n + 1))
    start_sim "$n" --timeout 86400 --idle 5
    while kill -0 "$APP_PID" 2>/dev/null && kill -0 "$SIM_PID" 2>/dev/null; do sleep 0.2; done
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      end_sim 2
      show_verdict "$n"
      break
    fi
    end_sim 0
    show_verdict "$n"
  done
  wait "$APP_PID" 2>/dev/null
  APP_PID=
  say "the window was closed"
  exit 0
fi

SHOTS=()
start_sim 1 --timeout 900 --idle 30
ask controls "$MAIN"
say "pressing Start Download (command set $(control 1001 | sed -n 's/.*text=\([^	]*\).*/\1/p'))"
click "$MAIN" 1002
for _ in $(seq 300); do
  ask controls "$MAIN"
  case "$(control 1003)" in *"visible=1"*"text=Downloading firmware"*) break ;; esac
  sleep 0.2
done
sleep 2
shot downloading.png
ask wait-visible 900000 "$BOX"
[ "$reply" = $'visible\n' ] || die "no message after the download"
shot completed.png
ask controls "$BOX"
say "the message box says: $(printf '%s' "$reply" | awk -F'\t' '$2 == "Static" && $5 ~ /^text=[^\\]/ { print substr($5, 6) }')"
click "$BOX" 1
ask wait-gone 60000 "$BOX"
click "$MAIN" 2
for _ in $(seq 300); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
wait "$APP_PID" 2>/dev/null
APP_PID=
end_sim 30
show_verdict 1 || say "the display saw no download"
for s in "${SHOTS[@]}"; do say "screenshot: $s"; done
exit "$SIM_STATUS"
