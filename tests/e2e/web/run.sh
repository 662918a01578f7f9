#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli --serve, the live web view: its JSON and
# its event stream during a station of three virtual displays (one fails),
# hostile requests meanwhile with the displays flashed cleanly, the rules of
# the bind and the token, and the page in headless Chromium.
# Each station runs in a fixture; the checks after it read what it left.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034,SC2317
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test web 2 "$@"

need native-release "$CLI" "$SIM"
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR"
CHECK=$HERE/web_check.py

# Each "ok - " / "FAIL - " line of a checker (web_check.py, browser.py)
# counts as a check here.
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
# the address in URL ("" when it never said).
served() {
    URL=""
    wait_until 20 grep -qs "serving the live view at " "$1" || return 1
    URL=$(sed -n 's/^flashlyn-cli: serving the live view at //p' "$1" | head -n1)
}

# sim_verdict REPORT: the display's verdict.
sim_verdict() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["verdict"])' "$1"; }

# displays DIR PREFIX OPTION... -- THIRD-OPTION...: three displays on links
# DIR/vk1..3, their reports PREFIX1..3.json; the first two take the options
# before --, the third, the one that fails, those after it. Whether each
# started in DISPLAYS_UP ("0 0 0" when all did), their PIDs in sims.
# shellcheck disable=SC2154 # sim_pid: start_sim_link's
displays() {
    local dir=$1 prefix=$2 i good=() third=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do good+=("$1"); shift; done
    [ $# = 0 ] || shift
    third=("$@")
    DISPLAYS_UP=""
    for i in 1 2 3; do
        if [ "$i" = 3 ]; then set -- "${third[@]}"; else set -- "${good[@]}"; fi
        start_sim_link "$dir/vk$i" - --report "$prefix$i.json" --timeout 90 --quiet "$@"
        DISPLAYS_UP+="${DISPLAYS_UP:+ }$?"
        sims+=("$sim_pid")
    done
}
sims=()

# --- a station of three displays, one failing ------------------------------------------
# fixture_command_set: the set of 300 lines in WORK/set.
fixture_command_set() {
    mkdir -p "$WORK/set" "$WORK/dev"
    "$HERE/../cli/make_cmdset.py" "$WORK/set/DEMO_V1.C1F" "$WORK/set/kept" 300
}
# fixture_earlier_shift: the log of an earlier shift, whose records are the
# view's first units.
fixture_earlier_shift() {
    "$CLI" --dir "$WORK/set" -p "$WORK/none1" -p "$WORK/none2" -q --log "$WORK/log.jsonl" >/dev/null 2>&1
}
# The names the station's records and its view carry: the operator's needs
# escaping in JSON and in HTML.
NAMES=(--station line-3 --operator "Dana O'Neil <R&D>" --lot WO-4711)
# fixture_station: a station serving on loopback, named by NAMES, the event stream recorded
# meanwhile in events.jsonl (EVENTS_UP 0 once it began), the station's
# checks run in station.checks while three displays flash; then Ctrl-C ends
# the station, its status in STATION_STATUS. False if it never served.
fixture_station() {
    STATION_STATUS="" EVENTS_UP="" DISPLAYS_UP=""
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/dev/vk*" --serve 0 --log "$WORK/log.jsonl" -q "${NAMES[@]}" \
        >"$WORK/st.out" 2>"$WORK/st.err" &
    STATION=$!
    track "$STATION"
    served "$WORK/st.err" || return
    python3 "$CHECK" record "$URL" "$WORK/events.jsonl" &
    RECORDER=$!
    track "$RECORDER"
    wait_until 10 test -s "$WORK/events.jsonl"
    EVENTS_UP=$?
    python3 "$CHECK" station "$URL" "$WORK/log.jsonl" "$WORK/events.jsonl" "${NAMES[@]}" >"$WORK/station.checks" &
    CHECKER=$!
    track "$CHECKER"
    wait_until 10 grep -q "status before the displays" "$WORK/station.checks"
    displays "$WORK/dev" "$WORK/vk" --idle 3 -- --idle 3 --stop-reading-after 10
    wait "$CHECKER"
    # Ctrl-C ends the station: the failed display's status is the worst.
    kill -INT "$STATION"
    wait_until 20 ended "$STATION"
    wait "$STATION"
    STATION_STATUS=$?
    wait_until 10 ended "$RECORDER"
    end_pid "$RECORDER"
    local pid
    for pid in "${sims[@]}"; do wait "$pid"; done
}

fixture_command_set
fixture_earlier_shift
expect "the earlier shift's log: its two records" '
    cat "$WORK/log.jsonl"
    [ "$(wc -l <"$WORK/log.jsonl")" = 2 ]'

fixture_station
expect "the station says where it serves: $URL" '
    cat "$WORK/st.err"
    [ -n "$URL" ]'
if [ -n "$URL" ]; then
    expect "the event stream begins within 10 s" '[ "$EVENTS_UP" = 0 ]'
    expect "the station's three displays start" '
        echo "started: $DISPLAYS_UP"
        [ "$DISPLAYS_UP" = "0 0 0" ]'
    count <"$WORK/station.checks"
    expect "the two good displays flashed cleanly meanwhile, the station ended" '
        echo "status $STATION_STATUS, $(sim_verdict "$WORK/vk1.json") $(sim_verdict "$WORK/vk2.json"): $(cat "$WORK/st.err")"
        [ "$STATION_STATUS" = 6 ] && [ "$(sim_verdict "$WORK/vk1.json")" = clean ] &&
            [ "$(sim_verdict "$WORK/vk2.json")" = clean ]'
    count < <(python3 "$CHECK" events "$WORK/events.jsonl")
    expect "loopback unless told otherwise" '
        cat "$WORK/st.err"
        grep -q "^flashlyn-cli: serving the live view at http://127.0.0.1:[0-9]*/$" "$WORK/st.err"'
fi

# --- the run's end on the page ----------------------------------------------------------
# fixture_run_to_its_end NAME DISPLAYS OPTION...: a run of 1 or 2 DISPLAYS on
# WORK/NAME/vk1..2 (the second stops reading: it fails) that ends by itself, its event stream
# recorded until the server closes it, in WORK/NAME.jsonl; its status in
# END_STATUS. False if it never served.
fixture_run_to_its_end() {
    local name=$1 two=$2 pid
    shift 2
    END_STATUS=""
    mkdir -p "$WORK/$name"
    sims=()
    start_sim_link "$WORK/$name/vk1" - --report "$WORK/$name-1.json" --timeout 90 --quiet --idle 3
    sims+=("$sim_pid")
    [ "$two" = 2 ] && start_sim_link "$WORK/$name/vk2" - --report "$WORK/$name-2.json" --timeout 90 --quiet --idle 3 \
        --stop-reading-after 10 && sims+=("$sim_pid")
    "$CLI" --dir "$WORK/set" -q "$@" --serve 0 >/dev/null 2>"$WORK/$name.err" &
    STATION=$!
    track "$STATION"
    served "$WORK/$name.err" || return
    python3 "$CHECK" record "$URL" "$WORK/$name.jsonl" &
    RECORDER=$!
    track "$RECORDER"
    wait_until 120 ended "$STATION"
    wait "$STATION"
    END_STATUS=$?
    wait_until 10 ended "$RECORDER"
    end_pid "$RECORDER"
    for pid in "${sims[@]}"; do wait "$pid"; done
    sims=()
}

fixture_run_to_its_end nowait 2 -p "$WORK/nowait/vk1" -p "$WORK/nowait/vk2"
expect "a run without --wait ends by itself, the failed display's status" '
    cat "$WORK/nowait.err"
    [ "$END_STATUS" = 6 ]'
count < <(python3 "$CHECK" ended "$WORK/nowait.jsonl" 1 1)

fixture_run_to_its_end count 1 --wait --count 1 -p "$WORK/count/vk*"
expect "a station with --count 1 ends after its display" '
    cat "$WORK/count.err"
    [ "$END_STATUS" = 0 ]'
count < <(python3 "$CHECK" ended "$WORK/count.jsonl" 1 0)

# --- the log's lines that are no record ----------------------------------------------------
# fixture_seed_station: the earlier shift's log with a line nested 100,000
# deep (200 KB), one nested deep within the line bound and one of another
# shape after its records; a station seeded from it, asked for its status
# again and again (what it saw in seed.json) while one display downloads;
# then Ctrl-C ends the station (0: its one display completed), its status in SEED_STATUS, whether it was
# still running before that in SEED_ALIVE. False if it never served.
fixture_seed_station() {
    SEED_STATUS="" SEED_ALIVE="" DISPLAYS_UP=""
    mkdir -p "$WORK/seed"
    cp "$WORK/log.jsonl" "$WORK/seed/log.jsonl"
    python3 "$HERE/seed_check.py" lines "$WORK/seed/log.jsonl"
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/seed/vk*" --serve 0 --log "$WORK/seed/log.jsonl" -q \
        >/dev/null 2>"$WORK/seed.err" &
    STATION=$!
    track "$STATION"
    served "$WORK/seed.err" || return
    start_sim_link "$WORK/seed/vk1" - --report "$WORK/seed-vk1.json" --timeout 90 --quiet --idle 3
    DISPLAYS_UP=$?
    python3 "$HERE/seed_check.py" poll "$URL" "$WORK/seed.json"
    end_sim 30
    running "$STATION"
    SEED_ALIVE=$?
    kill -INT "$STATION"
    wait_until 20 ended "$STATION"
    wait "$STATION"
    SEED_STATUS=$?
}

fixture_seed_station
expect "a station seeded from a log with lines that are no record serves: $URL" '
    cat "$WORK/seed.err"
    [ -n "$URL" ] && [ "$DISPLAYS_UP" = 0 ]'
if [ -n "$URL" ]; then
    expect "its status, asked while the display downloads, answers every time" '
        cat "$WORK/seed.json"
        python3 -c "import json,sys; s=json.load(open(sys.argv[1])); sys.exit(not (s[\"asked_writing\"] > 0 and list(s[\"codes\"]) == [\"200\"]))" "$WORK/seed.json"'
    expect "the display completes, cleanly, and the station runs on until Ctrl-C" '
        echo "alive $SEED_ALIVE, status $SEED_STATUS, $(sim_verdict "$WORK/seed-vk1.json"): $(cat "$WORK/seed.err")"
        [ "$SEED_ALIVE" = 0 ] && [ "$SEED_STATUS" = 0 ] && [ "$(sim_verdict "$WORK/seed-vk1.json")" = clean ]'
    expect "the units are the log's records and this run's, the other lines passed over" '
        cat "$WORK/seed.json"
        python3 -c "import json,sys; s=json.load(open(sys.argv[1])); ports=[json.loads(l)[\"port\"] for l in open(sys.argv[2])]; sys.exit(not (s[\"ended\"] == \"completed\" and s[\"units\"] == ports + [sys.argv[3]]))" \
            "$WORK/seed.json" "$WORK/log.jsonl" "$WORK/seed/vk1"'
fi

# --- the bind and the token --------------------------------------------------------------
# A station whose pattern matches nothing keeps the server up until Ctrl-C.
# fixture_idle_station ERRFILE ARGS...: such a station (its PID in IDLE) and
# its address in URL; false if it never served. stop_idle ends it with Ctrl-C.
fixture_idle_station() {
    local err=$1
    shift
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" -q "$@" >/dev/null 2>"$err" &
    IDLE=$!
    track "$IDLE"
    served "$err"
}
stop_idle() {
    kill -INT "$IDLE" 2>/dev/null
    wait_until 10 ended "$IDLE"
    wait "$IDLE"
}

expect "any address but loopback without a token: refused at the start, status 1" '
    "$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" --serve 0.0.0.0:0 -q >/dev/null 2>"$WORK/open.err"
    got=$?
    echo "$got $(cat "$WORK/open.err")"
    [ "$got" = 1 ] &&
        grep -q "^flashlyn-cli: --serve 0.0.0.0:0 is reachable from other machines: give a token" "$WORK/open.err"'

TOKEN='t0k;en with spaces'
FLASHLYN_SERVE_TOKEN=$TOKEN fixture_idle_station "$WORK/tok.err" --serve 0.0.0.0:0
expect "0.0.0.0 with a token serves" '
    cat "$WORK/tok.err"
    [ -n "$URL" ]'
if [ -n "$URL" ]; then
    count < <(python3 "$CHECK" token "${URL/0.0.0.0/127.0.0.1}" "$TOKEN")
    expect "a token from the environment is in neither the process list nor the output" '
        tr "\0" " " <"/proc/$IDLE/cmdline"; echo; cat "$WORK/tok.err"
        ! grep -q "t0k" "/proc/$IDLE/cmdline" "$WORK/tok.err"'
    expect "a token from the environment: no warning" '
        cat "$WORK/tok.err"
        ! grep -q "warning" "$WORK/tok.err"'
    count < <(python3 "$CHECK" guesses "${URL/0.0.0.0/127.0.0.1}" "$TOKEN")
    expect "the wrong tokens are said once, with a count and the peer (the next line a minute on)" '
        cat "$WORK/tok.err"
        [ "$(grep -c "wrong token" "$WORK/tok.err")" = 1 ] &&
            grep -q "^flashlyn-cli: the live view refused 1 wrong token (from 127.0.0.1); guesses are slowed, then refused$" "$WORK/tok.err"'
fi
stop_idle
IDLE_STATUS=$?
expect "Ctrl-C ends a station that serves, status 130" '
    echo "status $IDLE_STATUS"
    [ "$IDLE_STATUS" = 130 ]'

fixture_idle_station "$WORK/lo.err" --serve 0 --serve-token secret-on-the-line
expect "loopback with a token serves" '
    cat "$WORK/lo.err"
    [ -n "$URL" ]'
if [ -n "$URL" ]; then
    expect "a token on the command line: a warning at the start, without the token" '
        cat "$WORK/lo.err"
        grep -q "^flashlyn-cli: warning: a token given with --serve-token can be read by every user of this machine (ps, /proc/PID/cmdline): give it in FLASHLYN_SERVE_TOKEN instead$" "$WORK/lo.err" &&
            ! grep -q "secret" "$WORK/lo.err"'
    LO_URL=$URL LO_IDLE=$IDLE
    fixture_idle_station "$WORK/lo2.err" --serve 0 --serve-token other-station-token
    expect "a second station on the host serves" '
        cat "$WORK/lo2.err"
        [ -n "$URL" ]'
    [ -z "$URL" ] || count < <(python3 "$CHECK" cookies "$LO_URL" secret-on-the-line "$URL" other-station-token)
    stop_idle
    URL=$LO_URL IDLE=$LO_IDLE
    expect "a token given on loopback is checked too" '
        read -r code _ < <(python3 "$CHECK" get "$URL" /api/status)
        echo "$code"
        [ "$code" = 401 ]'
    expect "a port in use: the reason, status 1" '
        port=${URL##*:}
        port=${port%/}
        "$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" --serve "$port" -q >/dev/null 2>"$WORK/busy.err"
        got=$?
        echo "$got $(cat "$WORK/busy.err")"
        [ "$got" = 1 ] &&
            grep -q "^flashlyn-cli: cannot serve at 127.0.0.1:$port: Address already in use" "$WORK/busy.err"'
fi
stop_idle

# --- tokens fit for a network --------------------------------------------------------------
expect "a token shorter than 16 characters: refused at the start with why and how, status 1" '
    FLASHLYN_SERVE_TOKEN=123 "$CLI" --dir "$WORK/set" --wait -p "$WORK/never*" --serve 0.0.0.0:0 -q >/dev/null 2>"$WORK/short.err"
    got=$?
    echo "$got $(cat "$WORK/short.err")"
    [ "$got" = 1 ] &&
        grep -q "^flashlyn-cli: the token has 3 characters; it needs 16 or more, or it can be guessed: make one with .openssl rand -hex 16.$" "$WORK/short.err"'

if python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0))' 2>/dev/null; then
    fixture_idle_station "$WORK/v6.err" --serve '[::1]:0'
    expect "[::1] serves" '
        cat "$WORK/v6.err"
        [ -n "$URL" ]'
    if [ -n "$URL" ]; then
        expect "IPv6 loopback [::1] serves without a token" '
            read -r code _ < <(python3 "$CHECK" get "$URL" /api/status)
            echo "$code"
            [ "$code" = 200 ]'
    fi
    stop_idle
fi

# --- fair to every client ----------------------------------------------------------------
fixture_idle_station "$WORK/fair.err" --serve 0
if [ -n "$URL" ]; then
    count < <(python3 "$CHECK" slowpeer "$URL")
fi
stop_idle

# fixture_crowd: a station under a limit of 64 descriptors, 60 clients on its
# event stream (their checks in crowd.checks), while three displays flash;
# the station's CPU ticks and the wall's meanwhile in CROWD_TICKS and
# CROWD_WALL. False if it never served.
# shellcheck disable=SC2154 # sim_pid: start_sim_link's
fixture_crowd() {
    CROWD_TICKS="" CROWD_WALL="" DISPLAYS_UP=""
    sims=()
    mkdir -p "$WORK/crowd"
    (ulimit -n 64 && exec "$CLI" --dir "$WORK/set" --wait -p "$WORK/crowd/vk*" --serve 0 -q) \
        >"$WORK/crowd.out" 2>"$WORK/crowd.err" &
    STATION=$!
    track "$STATION"
    served "$WORK/crowd.err" || return
    mkfifo "$WORK/crowd.hold"
    python3 "$CHECK" crowd "$URL" "$WORK/crowd.ready" <"$WORK/crowd.hold" >"$WORK/crowd.checks" &
    CROWD=$!
    track "$CROWD"
    exec 7>"$WORK/crowd.hold"
    wait_until 30 test -s "$WORK/crowd.ready"
    local ticks0 wall0
    ticks0=$(awk '{print $14 + $15}' "/proc/$STATION/stat")
    wall0=$(date +%s%N)
    displays "$WORK/crowd" "$WORK/crowd/r" --idle 3 -- --idle 3
    local pid
    for pid in "${sims[@]}"; do wait "$pid"; done
    CROWD_TICKS=$(($(awk '{print $14 + $15}' "/proc/$STATION/stat") - ticks0))
    CROWD_WALL=$((($(date +%s%N) - wall0) * $(getconf CLK_TCK) / 1000000000))  # in ticks
    exec 7>&-
    wait "$CROWD"
    kill -INT "$STATION"
    wait_until 20 ended "$STATION"
}

fixture_crowd
expect "the crowded station says where it serves" '
    cat "$WORK/crowd.err"
    [ -n "$URL" ]'
if [ -n "$URL" ]; then
    count <"$WORK/crowd.checks"
    expect "under 64 descriptors with 60 clients: the three displays flashed cleanly" '
        echo "started: $DISPLAYS_UP; $(cat "$WORK/crowd.err")"
        [ "$DISPLAYS_UP" = "0 0 0" ] && ! grep -q "Too many open files" "$WORK/crowd.err" &&
            for i in 1 2 3; do [ "$(sim_verdict "$WORK/crowd/r$i.json")" = clean ] || exit 1; done'
    expect "meanwhile the station took less than half a core (no spinning)" '
        echo "$CROWD_TICKS ticks of CPU in $CROWD_WALL of wall"
        [ -n "$CROWD_TICKS" ] && [ $((CROWD_TICKS * 2)) -lt "$CROWD_WALL" ]'
fi

# --- the page in a real browser ------------------------------------------------------------
# Debian's Selenium is for Debian's python3.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
have_browser() { "$PY" -c 'import selenium' 2>/dev/null && [ -x /usr/bin/chromium ] && [ -x /usr/bin/chromedriver ]; }
# fixture_page: a station named by NAMES, headless Chromium on its page (its checks in
# page.checks) while three displays flash, the failing one left plugged in
# so that its row keeps saying so; then Ctrl-C ends the station while the
# page looks on. False if it never served.
page_looks_on() { grep -q "the page waits for the station's end" "$WORK/page.checks" || ended "$BROWSER"; }
fixture_page() {
    DISPLAYS_UP=""
    mkdir -p "$WORK/page"
    # The station's clock is Central European time, the browser's UTC.
    TZ=CET-1CEST,M3.5.0,M10.5.0/3 "$CLI" --dir "$WORK/set" --wait -p "$WORK/page/vk*" --serve 0 -q "${NAMES[@]}" \
        >/dev/null 2>"$WORK/page.err" &
    STATION=$!
    track "$STATION"
    served "$WORK/page.err" || return
    TZ=UTC "$PY" "$HERE/browser.py" "$URL" "$NATIVE/../web-view.png" "$NATIVE/../web-view-phone.png" "${NAMES[@]}" \
        >"$WORK/page.checks" 2>"$WORK/browser.err" &
    BROWSER=$!
    track "$BROWSER"
    displays "$WORK/page" "$WORK/page" --idle 3 -- --idle 60 --stop-reading-after 40
    wait_until 200 page_looks_on
    kill -INT "$STATION"
    wait_until 20 ended "$STATION"
    wait "$BROWSER" || tail -5 "$WORK/browser.err"
}

expect "the browser test has chromium, chromium-driver and python3-selenium (./run deps)" 'have_browser'
if have_browser; then
    fixture_page
    expect "the page's station says where it serves" '
        cat "$WORK/page.err"
        [ -n "$URL" ]'
    if [ -n "$URL" ]; then
        expect "the page's three displays start" '
            echo "started: $DISPLAYS_UP"
            [ "$DISPLAYS_UP" = "0 0 0" ]'
        count <"$WORK/page.checks"
        expect "screenshots in build/web-view.png and build/web-view-phone.png" '
            [ -s "$NATIVE/../web-view.png" ] && [ -s "$NATIVE/../web-view-phone.png" ]'
    fi

    # --- the page reconnects ----------------------------------------------------------------
    fixture_idle_station "$WORK/again.err" --serve 0
    if [ -n "$URL" ]; then
        count < <("$PY" "$HERE/browser.py" reconnect "$URL" 2>"$WORK/again-browser.err")
    fi
    stop_idle
fi
