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
# FLASHLYN_WINE_PREFIX), made here when missing (about a minute; its Wine
# session then ends with the script).
# Everything it writes goes to build/gui-demo/.
set -uo pipefail
source "$(dirname "$0")/plumbing.sh"
builds "${FLASHLYN_WIN32_BUILD:-$ROOT/build/win32-release}" "${FLASHLYN_NATIVE_BUILD:-$ROOT/build/native-release}"
OUT=$ROOT/build/gui-demo
REL=${OUT#"$ROOT"/}

say() { echo "gui: $*"; }
die() {
  echo "gui: $*" >&2
  exit 1
}
for f in "$SIM" "$FLASHLYN_EXE" "$PROBE_EXE" "$VKPDX_SYS"; do
  [ -f "$f" ] || die "no $f; run ./run gui"
done

rm -rf "$OUT"
mkdir -p "$OUT/set"
cp "$ROOT"/samples/*.C1F "$OUT/set/"
script_begin

HEADLESS=0
if [ -z "${DISPLAY:-}" ]; then
  HEADLESS=1
  have_x || die "Xvfb and xdotool are needed; run ./run deps"
  start_xvfb "$OUT" || die "Xvfb did not start (see $REL/xvfb.log)"
  say "no X display: running on a virtual one ($DISPLAY)"
fi

if [ ! -f "$FLASHLYN_WINE_PREFIX/system.reg" ]; then
  say "making the Wine prefix ${FLASHLYN_WINE_PREFIX#"$ROOT"/} with the virtual driver (about a minute)"
fi
make_wine_prefix "$VKPDX_SYS" || die "make-prefix.sh failed"
shot() {
  command -v import >/dev/null || return 0
  import -window root "$OUT/$1" 2>/dev/null && SHOTS+=("$REL/$1")
}

say "starting Wine and the virtual driver (under emulation this can take a while)"
probe_session "$OUT/probe.log" "$OUT/sc-start.log" ||
  die "$([ "$WINE_HUNG" = 3 ] && echo "Wine's start-up hung three times" || echo "the virtual driver did not come up") (see $REL/probe.log)"

# vk2200-sim number $1 on the driver's record; more options follow.
mkfifo "$OUT/record.fifo"
record_sim() {
  local n=$1
  shift
  start_sim "$OUT/verdict-$n.txt" --record "$OUT/record.fifo" --report "$OUT/report-$n.json" \
    --image "$OUT/image-$n.hex" "$@"
}
# Prints the verdict of display number $1 when it saw a download at all.
show_verdict() {
  grep -q '"writes": 0,' "$OUT/report-$1.json" 2>/dev/null && return 1
  [ -f "$OUT/report-$1.json" ] || return 1
  echo
  cat "$OUT/verdict-$1.txt"
  echo "  report: $REL/report-$1.json, image: $REL/image-$1.hex"
}

start_app "$OUT/set" "$OUT/flashlyn.log"
wait_window "$MAIN" || die "the window did not show (see $REL/flashlyn.log)"
# From here on (not the start-up's probe of the port) the display listens.
set_record "$OUT/record.fifo" || die "set-record-path.sh failed"

if [ "$HEADLESS" = 0 ]; then
  say "Flashlyn is on $DISPLAY; the samples are in $REL/set. Close the window to end."
  n=0
  while :; do
    n=$((n + 1))
    record_sim "$n" --timeout 86400 --idle 5
    while kill -0 "$app_pid" 2>/dev/null && kill -0 "$sim_pid" 2>/dev/null; do sleep 0.2; done
    if ! kill -0 "$app_pid" 2>/dev/null; then
      end_sim 2
      show_verdict "$n"
      break
    fi
    end_sim 0
    show_verdict "$n"
  done
  wait_app 0
  say "the window was closed"
  exit 0
fi

SHOTS=()
record_sim 1 --timeout 900 --idle 30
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
wait_window "$BOX" 900000 || die "no message after the download"
shot completed.png
ask controls "$BOX"
say "the message box says: $(printf '%s' "$reply" | awk -F'\t' '$2 == "Static" && $5 ~ /^text=[^\\]/ { print substr($5, 6) }')"
click "$BOX" 1
ask wait-gone 60000 "$BOX"
click "$MAIN" 2
wait_app 30
end_sim 30
show_verdict 1 || say "the display saw no download"
for s in "${SHOTS[@]}"; do say "screenshot: $s"; done
exit "$sim_status"
