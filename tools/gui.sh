#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The dialog itself: Flashlyn.exe under Wine, its port \\.\VKPDX\ served by
# the virtual driver in the Wine prefix, the driver's record read by the
# virtual display vk2200-sim, the sample command sets in the working folder.
#   - With an X display (DISPLAY set) the window is yours: download, stop,
#     download again; each download's verdict is printed when it ends, and
#     the script ends when the window is closed.
#   - Without one it runs on a virtual display (Xvfb), presses Start Download
#     itself, waits for the completion message, takes screenshots, presses
#     OK and Exit, and prints the verdict. No window manager runs there, so
#     Wine draws the frames and captions itself, as Windows does; each
#     screenshot is cut to the windows it shows: dialog.png (at rest),
#     downloading.png (part way), completed.png (the message over the dialog).
#   - Either way the progress bar fills as it does on Windows (see
#     classic_bar below).
# --docs: always on a virtual display, and the screenshots, made smaller, go
#     to docs/ too (the README's pictures), once the bar shows part way.
# ./run gui builds first; run alone, it expects the native-release and
# win32-release builds (or the folders named by FLASHLYN_NATIVE_BUILD and
# FLASHLYN_WIN32_BUILD). The prefix is build/wine-prefix (or
# FLASHLYN_WINE_PREFIX), made here when missing (about a minute; its Wine
# session then ends with the script).
# Everything it writes goes to build/gui-demo/.
set -uo pipefail
tools=$(dirname "$0")
source "$tools/script.sh"
source "$tools/builds.sh"
source "$tools/wine/prefix.sh"
source "$tools/wine/driver.sh"
source "$tools/screen/xvfb.sh"
source "$tools/screen/probe.sh"
source "$tools/app.sh"
source "$tools/sim.sh"
builds "${FLASHLYN_WIN32_BUILD:-$ROOT/build/win32-release}" "${FLASHLYN_NATIVE_BUILD:-$ROOT/build/native-release}"
OUT=$ROOT/build/gui-demo
REL=${OUT#"$ROOT"/}

say() { echo "gui: $*"; }
die() {
  echo "gui: $*" >&2
  exit 1
}
DOCS=0
case "${1:-}" in
  --docs) DOCS=1 ;;
  "") ;;
  *) die "usage: ./run gui [--docs]" ;;
esac
for f in "$SIM" "$FLASHLYN_EXE" "$PROBE_EXE" "$VKPDX_SYS"; do
  [ -f "$f" ] || die "no $f; run ./run gui"
done

rm -rf "$OUT"
mkdir -p "$OUT/set"
cp "$ROOT"/samples/*.C1F "$OUT/set/"
script_begin

HEADLESS=0
if [ -z "${DISPLAY:-}" ] || [ "$DOCS" = 1 ]; then
  HEADLESS=1
  have_x || die "Xvfb and xdotool are needed; run ./run deps"
  start_xvfb "$OUT" || die "Xvfb did not start (see $REL/xvfb.log)"
  say "no X display: running on a virtual one ($DISPLAY)"
fi

if [ ! -f "$FLASHLYN_WINE_PREFIX/system.reg" ]; then
  say "making the Wine prefix ${FLASHLYN_WINE_PREFIX#"$ROOT"/} with the virtual driver (about a minute)"
fi
make_wine_prefix "$VKPDX_SYS" || die "make-prefix.sh failed"

# Windows gives a program whose manifest does not ask for the common
# controls 6 (this one) unthemed controls; Wine's progress bar takes the
# prefix's theme all the same, so the theme is off for this run too.
THEME_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
# The glyphs of the caption buttons are Wine's Marlett font (Debian's
# fonts-wine), which a prefix made before that package has not taken in.
marlett=/usr/share/wine/fonts/marlett.ttf
[ ! -f "$marlett" ] || cp -n "$marlett" "$FLASHLYN_WINE_PREFIX/drive_c/windows/Fonts/" 2>/dev/null
# How far the progress bar shows on the screen, in percent: the picture is
# taken when the screen shows it part way. The bar fills from its left end,
# and its middle is the control's centre ($1 $2).
bar_percent() {
  import -window root -crop "$((2 * $1))x1+0+$2" -depth 8 txt:- 2>/dev/null | awk -v cx="$1" -v H=0123456789ABCDEF '
    function hex(s) { return (index(H, substr(s, 1, 1)) - 1) * 16 + index(H, substr(s, 2, 1)) - 1 }
    NR > 1 { split($1, p, ","); x = p[1] + 0
             if (hex(substr($3, 6, 2)) - hex(substr($3, 2, 2)) > 100) { n++; if (first == "" || x < first) first = x } }
    END { print (n && first < cx) ? int(100 * n / (2 * (cx - first))) : 0 }'
}
# shot FILE TITLE...: the screen cut to the windows of those titles (the
# smallest rectangle around them all), palette-reduced (optipng makes the
# pictures smaller still at the end).
shot() {
  command -v import >/dev/null || return 0
  local title l=99999 t=99999 r=-99999 b=-99999 rect wl wt wr wb
  for title in "${@:2}"; do
    ask geometry "$title" || return 1
    rect=$(printf '%s' "$reply" | sed -n 's/^window //p')
    [ -n "$rect" ] || return 1
    read -r wl wt wr wb <<<"$rect"
    l=$((wl < l ? wl : l)) t=$((wt < t ? wt : t)) r=$((wr > r ? wr : r)) b=$((wb > b ? wb : b))
  done
  import -window root -crop "$((r - l))x$((b - t))+$l+$t" +repage \
    -colors 256 "PNG8:$OUT/$1" 2>>"$OUT/shots.log"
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

if [ "$HEADLESS" = 1 ]; then
  # Taken back while the probe still keeps the session up: the exit trap ends it after this.
  wine_frames_drawn "$OUT/frames.log" || die "the frames could not be set (see $REL/frames.log)"
  # The theme's setting as it was comes back at exit (none: none).
  theme_was=$(timeout 120 wine reg query "$THEME_KEY" /v ThemeActive 2>>"$OUT/frames.log" |
    tr -d '\r' | awk '$1 == "ThemeActive" { print $3 }')
  if [ -n "$theme_was" ]; then
    at_exit 'timeout 120 wine reg add "$THEME_KEY" /v ThemeActive /d "$theme_was" /f >>"$OUT/frames.log" 2>&1'
  else
    at_exit 'timeout 120 wine reg delete "$THEME_KEY" /v ThemeActive /f >>"$OUT/frames.log" 2>&1'
  fi
  timeout 120 wine reg add "$THEME_KEY" /v ThemeActive /d 0 /f >>"$OUT/frames.log" 2>&1 ||
    die "the theme could not be turned off (see $REL/frames.log)"
fi
start_app "$OUT/set" "$OUT/flashlyn.log"
wait_window "$MAIN" || die "the window did not show (see $REL/flashlyn.log)"
# The dialog's template gives the progress bar PBS_MARQUEE (and
# PBS_SMOOTHREVERSE), styles of the common controls 6 only, which Windows
# gives this program not: there the bar fills with the download. Wine's
# control knows one version alone and draws a marquee block that moves only
# when the position is set (twice a download), so the bar would stay at its
# left end. Without these two bits Wine draws what Windows does.
classic_bar() {
  ask clear-style "$MAIN" 1004 18 || return 1
  local style=${reply%$'\n'}
  [[ $style =~ ^[0-9a-f]+$ ]] && [ "$style" != 0 ] && [ $((0x$style & 0x18)) = 0 ]
}
classic_bar || say "the progress bar keeps its marquee style: it stays at its left end"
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

record_sim 1 --timeout 900 --idle 30
# Once the dialog answers with its controls it has painted them.
ask controls "$MAIN"
set_name=$(control 1001 | sed -n 's/.*text=\([^	]*\).*/\1/p')
# The dialog is in front, but Wine made it so after activating it: its
# caption is drawn active now (see the probe's "activate").
activate_caption "$MAIN" || say "the dialog's caption did not turn active (probe: ${reply%$'\n'})"
shot dialog.png "$MAIN"
say "pressing Start Download (command set $set_name)"
click "$MAIN" 1002
# Part way: a fifth of the bar on the screen. Each look that shows the bar
# keeps its picture, so when the download ends before (a short command set)
# the last one stands; --docs takes none short of a fifth.
downloading() {
  ended "$sim_pid" && return 0
  ask controls "$MAIN" && case "$(control 1003)" in *"visible=1"*"text=Downloading firmware"*) return 0 ;; esac
  return 1
}
wait_until 600 downloading
ask centre "$MAIN" 1004
read -r bar_x bar_y <<<"$reply"
bar_seen=0
bar_shot=0
part_way() {
  local percent
  percent=$(bar_percent "$bar_x" "$bar_y")
  if [ "$percent" -ge 1 ]; then
    bar_seen=1
    shot downloading.png "$MAIN" && bar_shot=$percent
  fi
  [ "$percent" -ge 20 ] || { [ "$bar_seen" = 1 ] && [ "$percent" = 0 ]; } || ended "$sim_pid"
}
wait_until 900 part_way
wait_window "$BOX" 900000 || die "no message after the download"
shot completed.png "$MAIN" "$BOX"
ask controls "$BOX"
say "the message box says: $(printf '%s' "$reply" | awk -F'\t' '$2 == "Static" && $5 ~ /^text=[^\\]/ { print substr($5, 6) }')"
click "$BOX" 1
ask wait-gone 60000 "$BOX"
click "$MAIN" 2
wait_app 30
end_sim 30
show_verdict 1 || say "the display saw no download"
SHOTS=()
for s in dialog.png downloading.png completed.png; do
  [ -f "$OUT/$s" ] || continue
  SHOTS+=("$s")
  ! command -v optipng >/dev/null || optipng -quiet -o2 "$OUT/$s" 2>>"$OUT/shots.log"
  say "screenshot: $REL/$s"
done
if [ "$DOCS" = 1 ]; then
  [ "${#SHOTS[@]}" = 3 ] || die "only ${#SHOTS[@]} of the 3 screenshots were made: docs/ left as it is"
  [ "$bar_shot" -ge 20 ] || die "downloading.png shows the bar at $bar_shot %, not part way: docs/ left as it is"
  mkdir -p "$ROOT/docs"
  (cd "$OUT" && cp "${SHOTS[@]}" "$ROOT/docs/")
  say "copied into docs/: ${SHOTS[*]}"
fi
exit "$sim_status"
