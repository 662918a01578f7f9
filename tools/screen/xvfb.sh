# shellcheck shell=bash
# An X display of our own: have_x, start_xvfb.
# Sourced; needs tools/script.sh (track, wait_until) before it; defines
# functions only.

have_x() { command -v Xvfb >/dev/null && command -v xdotool >/dev/null; }
# start_xvfb DIR: a virtual X display of our own as DISPLAY; its log in DIR.
# Xvfb picks a free display number and tells it once it takes clients.
start_xvfb() {
    local dir=$1
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    track $!
    wait_until 30 test -s "$dir/display" || return 1
    DISPLAY=":$(head -n1 "$dir/display")"
    export DISPLAY
}
