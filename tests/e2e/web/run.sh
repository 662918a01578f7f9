#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli --serve, the live web view: its JSON and
# its event stream during a station of three virtual displays (one fails),
# hostile requests meanwhile with the displays flashed cleanly, the rules of
# the bind and the token, and the page in headless Chromium.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test web 2 "$@"

need native-release "$CLI" "$SIM"
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR"
CHECK=$HERE/web_check.py

# Each "ok - " / "FAIL - " line of the checker counts as a check here.
count() {
    local line
    while IFS= read -r line; do
        case "$line" in
        "ok - "*) ok "${line#ok - }" ;;
        "FAIL - "*) bad "${line#FAIL - }" ;;
        *) echo "$line" ;;
        esac
    done
}

# served ERRFILE: waits for the program's line that says where it serves;
# the address in URL.
served() {
    URL=""
    wait_until 20 grep -qs "serving the live view at " "$1" || return 1
    URL=$(sed -n 's/^flashlyn-cli: serving the live view at //p' "$1" | head -n1)
}

verdict() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["verdict"])' "$1"; }

# --- a station of three displays, one failing ------------------------------------------
mkdir -p "$WORK/set" "$WORK/dev"
"$HERE/../cli/make_cmdset.py" "$WORK/set/DEMO_V1.C1F" "$WORK/set/kept" 300
# The log of an earlier shift: its records are the view's first units.
"$CLI" --dir "$WORK/set" -p "$WORK/none1" -p "$WORK/none2" -q --log "$WORK/log.jsonl" >/dev/null 2>&1
[ "$(wc -l <"$WORK/log.jsonl")" = 2 ] || bad "the earlier shift's log: $(cat "$WORK/log.jsonl")"

"$CLI" --dir "$WORK/set" --wait -p "$WORK/dev/vk*" --serve 0 --log "$WORK/log.jsonl" -q \
    >"$WORK/st.out" 2>"$WORK/st.err" &
STATION=$!
track "$STATION"
if served "$WORK/st.err"; then
    ok "the station says where it serves: $URL"
    python3 "$CHECK" record "$URL" "$WORK/events.jsonl" &
    RECORDER=$!
    track "$RECORDER"
    wait_until 10 test -s "$WORK/events.jsonl" || bad "no event stream"
    python3 "$CHECK" station "$URL" "$WORK/log.jsonl" "$WORK/events.jsonl" >"$WORK/station.checks" &
    CHECKER=$!
    track "$CHECKER"
    wait_until 10 grep -q "status before the displays" "$WORK/station.checks"
    sims=()
    for i in 1 2 3; do
        more=()
        [ "$i" = 3 ] && more=(--stop-reading-after 10)
        start_sim_link "$WORK/dev/vk$i" - --report "$WORK/vk$i.json" --timeout 90 --idle 3 --quiet "${more[@]}" ||
            bad "display $i did not start"
        sims+=("$sim_pid")
    done
    wait "$CHECKER"
    count <"$WORK/station.checks"
    # Ctrl-C ends the station: the failed display's status is the worst.
    kill -INT "$STATION"
    wait_until 20 ended "$STATION"
    wait "$STATION"
    STATUS=$?
    wait_until 10 ended "$RECORDER"
    end_pid "$RECORDER"
    for pid in "${sims[@]}"; do wait "$pid"; done
    [ "$STATUS" = 6 ] && [ "$(verdict "$WORK/vk1.json")" = clean ] && [ "$(verdict "$WORK/vk2.json")" = clean ]
    verdict "the two good displays flashed cleanly meanwhile, the station ended" $? \
        "status $STATUS, $(verdict "$WORK/vk1.json") $(verdict "$WORK/vk2.json"): $(cat "$WORK/st.err")"
    count < <(python3 "$CHECK" events "$WORK/events.jsonl")
    grep -q "^flashlyn-cli: serving the live view at http://127.0.0.1:[0-9]*/$" "$WORK/st.err"
    verdict "loopback unless told otherwise" $?
else
    bad "the station never said where it serves: $(cat "$WORK/st.err")"
fi

# --- the bind and the token --------------------------------------------------------------
# A station whose pattern matches nothing keeps the server up until Ctrl-C.
idle_station() { # idle_station ERRFILE ARGS...
    local err=$1
    shift
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" -q "$@" >/dev/null 2>"$err" &
    IDLE=$!
    track "$IDLE"
}
stop_idle() {
    kill -INT "$IDLE" 2>/dev/null
    wait_until 10 ended "$IDLE"
    wait "$IDLE"
}

"$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" --serve 0.0.0.0:0 -q >/dev/null 2>"$WORK/open.err"
STATUS=$?
[ "$STATUS" = 1 ] && grep -q "^flashlyn-cli: --serve 0.0.0.0:0 is reachable from other machines: give a token" "$WORK/open.err"
verdict "any address but loopback without a token: refused at the start, status 1" $? "$STATUS $(cat "$WORK/open.err")"

TOKEN='t0k;en with spaces'
FLASHLYN_SERVE_TOKEN=$TOKEN idle_station "$WORK/tok.err" --serve 0.0.0.0:0
if served "$WORK/tok.err"; then
    count < <(python3 "$CHECK" token "${URL/0.0.0.0/127.0.0.1}" "$TOKEN")
    ! grep -q "t0k" "/proc/$IDLE/cmdline" "$WORK/tok.err"
    verdict "a token from the environment is in neither the process list nor the output" $?
else
    bad "0.0.0.0 with a token did not serve: $(cat "$WORK/tok.err")"
fi
stop_idle
[ "$?" = 130 ]
verdict "Ctrl-C ends a station that serves, status 130" $?

idle_station "$WORK/lo.err" --serve 0 --serve-token secret
if served "$WORK/lo.err"; then
    read -r code _ < <(python3 "$CHECK" get "$URL" /api/status)
    [ "$code" = 401 ]
    verdict "a token given on loopback is checked too" $? "$code"
    PORT=${URL##*:}
    PORT=${PORT%/}
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" --serve "$PORT" -q >/dev/null 2>"$WORK/busy.err"
    STATUS=$?
    [ "$STATUS" = 1 ] && grep -q "^flashlyn-cli: cannot serve at 127.0.0.1:$PORT: Address already in use" "$WORK/busy.err"
    verdict "a port in use: the reason, status 1" $? "$STATUS $(cat "$WORK/busy.err")"
fi
stop_idle

if python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0))' 2>/dev/null; then
    idle_station "$WORK/v6.err" --serve '[::1]:0'
    if served "$WORK/v6.err"; then
        read -r code _ < <(python3 "$CHECK" get "$URL" /api/status)
        [ "$code" = 200 ]
        verdict "IPv6 loopback [::1] serves without a token" $? "$code"
    else
        bad "[::1] did not serve: $(cat "$WORK/v6.err")"
    fi
    stop_idle
fi

# --- the page in a real browser ------------------------------------------------------------
# Debian's Selenium is for Debian's python3.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
if ! "$PY" -c 'import selenium' 2>/dev/null || [ ! -x /usr/bin/chromium ] || [ ! -x /usr/bin/chromedriver ]; then
    bad "the browser test needs chromium, chromium-driver and python3-selenium (./run deps)"
else
    mkdir -p "$WORK/page"
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/page/vk*" --serve 0 -q >/dev/null 2>"$WORK/page.err" &
    STATION=$!
    track "$STATION"
    if served "$WORK/page.err"; then
        "$PY" "$HERE/browser.py" "$URL" "$NATIVE/../web-view.png" "$NATIVE/../web-view-phone.png" \
            >"$WORK/page.checks" 2>"$WORK/browser.err" &
        BROWSER=$!
        track "$BROWSER"
        for i in 1 2 3; do
            more=(--idle 3)
            # The failing display stays plugged in, so its row keeps saying so.
            [ "$i" = 3 ] && more=(--idle 60 --stop-reading-after 40)
            start_sim_link "$WORK/page/vk$i" - --report "$WORK/page$i.json" --timeout 90 --quiet "${more[@]}" ||
                bad "display $i did not start"
            sims+=("$sim_pid")
        done
        wait "$BROWSER" || tail -5 "$WORK/browser.err"
        count <"$WORK/page.checks"
        kill -INT "$STATION"
        wait_until 20 ended "$STATION"
        [ -s "$NATIVE/../web-view.png" ]
        verdict "a screenshot in build/web-view.png" $?
    else
        bad "the page's station never said where it serves: $(cat "$WORK/page.err")"
    fi
fi
