#!/usr/bin/env bash
# End-to-end runs of flashlyn-cli.exe --serve under Wine: the live view of a
# Windows station, read from Linux. The program's imports keep it loadable on
# Windows XP; a station of three virtual displays on COM links (one fails)
# answers the Linux suite's JSON and hostile-request checks (web/web_check.py)
# and shows its page in headless Chromium (web/browser.py); Ctrl-C ends it.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034,SC2317,SC2154
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test winweb 2 "$@"
EXE=$WIN/flashlyn-cli.exe
WEB=$HERE/../web
CHECK=$WEB/web_check.py

need native-release "$CLI" "$SIM"
need win32-release "$EXE"
command -v wine >/dev/null || { bad "no Wine (./run deps)"; exit; }
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR"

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

# --- what the program imports ----------------------------------------------------------
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
"$objdump" -p "$EXE" >"$WORK/imports.txt"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$WORK/imports.txt" | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
expect "flashlyn-cli.exe imports Winsock from ws2_32 and only DLLs Windows ships ($dlls)" '
    foreign=$(for d in $dlls; do
        case "$d" in kernel32.dll | advapi32.dll | msvcrt.dll | setupapi.dll | user32.dll | winmm.dll | ws2_32.dll) ;;
            *) echo "$d" ;; esac
    done)
    echo "also $foreign"
    [ -z "$foreign" ] && [[ " $dlls " == *" ws2_32.dll "* ]]'
# Windows Vista's and later calls, the sockets' among them.
newer='GetTickCount64|InitializeCriticalSectionEx|InitOnce[A-Za-z]*|[A-Za-z]*SRWLock[A-Za-z]*|[A-Za-z]*ConditionVariable[A-Za-z]*|CreateEventEx[AW]|GetSystemTimePreciseAsFileTime|GetFinalPathNameByHandle[AW]|FlsAlloc|FlsGetValue|FlsSetValue|FlsFree|GetFileInformationByHandleEx|inet_pton|inet_ntop|InetPton[AW]|InetNtop[AW]|WSAPoll|GetAddrInfoW|GetNameInfoW|GetAddrInfoEx[AW]|FreeAddrInfoW|WSASendMsg|WSAConnectByName[AW]'
expect "flashlyn-cli.exe imports nothing newer than Windows XP" '
    late=$(grep -E "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+($newer)\$" "$WORK/imports.txt" | awk "{print \$NF}" | tr "\n" " ")
    echo "$late"
    [ -z "$late" ]'

# --- Wine -------------------------------------------------------------------------------
make_wine_prefix "" || { bad "the Wine prefix could not be made"; exit; }

# A free loopback port for the station's --serve ADDR:PORT.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# served ERRFILE: waits for the program's line that says where it serves;
# the address in URL ("" when it never said).
served() {
    URL=""
    wait_until 120 grep -qs "serving the live view at " "$1" || return 1
    URL=$(sed -n 's/^flashlyn-cli: serving the live view at //p' "$1" | tr -d '\r' | head -n1)
}

# The Unix process of this suite's flashlyn-cli.exe whose arguments hold
# TEXT (Wine starts it outside the tree of processes that started it); ""
# when there is none.
exe_process() {
    local cmdline
    for cmdline in /proc/[0-9]*/cmdline; do
        # Its own name first (stdio_files.exe names it among its arguments).
        # A process may end while it is looked at.
        if { tr '\0' '\n' <"$cmdline" | head -n1 | grep -qxF "$EXE"; } 2>/dev/null &&
            { tr '\0' '\n' <"$cmdline" | grep -qxF -- "$1"; } 2>/dev/null; then
            cmdline=${cmdline#/proc/}
            echo "${cmdline%/cmdline}"
        fi
    done
}
# ctrl_c TEXT: Ctrl-C for the station whose arguments hold TEXT (Wine turns
# SIGINT into the console's CTRL_C_EVENT).
ctrl_c() {
    local exe
    exe=$(exe_process "$1" | head -n1)
    [ -n "$exe" ] && kill -INT "$exe"
}

sim_verdict() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["verdict"])' "$1"; }

# displays DIR PREFIX OPTION... -- THIRD-OPTION...: three displays on links
# DIR/vk1..3, as in the Linux suite, COM61..63 to the station (its pattern COM6?).
displays() {
    local dir=$1 prefix=$2 i good=() third=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do good+=("$1"); shift; done
    [ $# = 0 ] || shift
    third=("$@")
    DISPLAYS_UP=""
    for i in 1 2 3; do
        if [ "$i" = 3 ]; then set -- "${third[@]}"; else set -- "${good[@]}"; fi
        start_sim_link "$dir/vk$i" - --report "$prefix$i.json" --timeout 240 --quiet "$@"
        DISPLAYS_UP+="${DISPLAYS_UP:+ }$?"
        sims+=("$sim_pid")
    done
}
sims=()
# COM61..63 lead to WORK/dev/vk1..3, the displays' links. Wine's mount
# manager makes the system's COM names of its Ports key as a session starts
# (a dosdevices link alone is no name the station's device watch sees), so
# each station starts with its displays there.
ports_key() {
    local i
    for i in 1 2 3; do
        if [ "$1" = add ]; then
            wine reg add 'HKLM\Software\Wine\Ports' /v "COM6$i" /d "$WORK/dev/vk$i" /f
        else
            wine reg delete 'HKLM\Software\Wine\Ports' /v "COM6$i" /f
        fi
    done >>"$WORK/wine.log" 2>&1
    wine_wait
}
ports_key add
at_exit 'ports_key delete; rm -f "$WINEPREFIX"/dosdevices/com6[123]' 
PORTS=(-p 'COM6?')

mkdir -p "$WORK/set" "$WORK/dev"
"$HERE/../cli/make_cmdset.py" "$WORK/set/DEMO_V1.C1F" "$WORK/set/kept" 300

# start_station NAME ARG...: flashlyn-cli.exe ARG... under Wine in the
# background (its PID in STATION), its output in WORK/NAME.out and .err, its
# status once it ends in WORK/NAME.status.
start_station() {
    local name=$1
    shift
    rm -f "$WORK/$name.status"
    (
        wine_session_run "$WORK/$name.out" "$WORK/$name.err" "$WORK/wine.log" 600 "$EXE" "$@"
        echo "$STATUS" >"$WORK/$name.status"
    ) &
    STATION=$!
    track "$STATION"
}
# stop_station NAME: Ctrl-C for the station (the one serving at PORT), its
# status in STATION_STATUS.
stop_station() {
    ctrl_c "127.0.0.1:$PORT" || echo "no flashlyn-cli.exe process to press Ctrl-C in"
    wait_until 60 ended "$STATION"
    wait "$STATION"
    STATION_STATUS=$(cat "$WORK/$1.status" 2>/dev/null)
}

# --- the station: its JSON, hostile requests meanwhile -------------------------------------
# The earlier shift's log, written by the Linux program: its two records are
# the Windows view's first units.
"$CLI" --dir "$WORK/set" -p "$WORK/none1" -p "$WORK/none2" -q --log "$WORK/log.jsonl" >/dev/null 2>&1
expect "the earlier shift's log (the Linux program's): its two records" '
    cat "$WORK/log.jsonl"
    [ "$(wc -l <"$WORK/log.jsonl")" = 2 ]'
NAMES=(--station line-3 --operator "Dana O'Neil <R&D>" --lot WO-4711)
fixture_station() {
    STATION_STATUS="" EVENTS_UP="" DISPLAYS_UP=""
    PORT=$(free_port)
    displays "$WORK/dev" "$WORK/vk" --idle 3 -- --idle 3 --stop-reading-after 10
    start_station st --dir "$(wine_path "$WORK/set")" --wait "${PORTS[@]}" --serve "127.0.0.1:$PORT" \
        --log "$(wine_path "$WORK/log.jsonl")" -q "${NAMES[@]}"
    served "$WORK/st.err" || return
    python3 "$CHECK" record "$URL" "$WORK/events.jsonl" &
    RECORDER=$!
    track "$RECORDER"
    wait_until 10 test -s "$WORK/events.jsonl"
    EVENTS_UP=$?
    WEB_PORT_NAMES="COM61 COM62 COM63" python3 "$CHECK" station "$URL" "$WORK/log.jsonl" "$WORK/events.jsonl" "${NAMES[@]}" >"$WORK/station.checks" &
    CHECKER=$!
    track "$CHECKER"
    wait "$CHECKER"
    stop_station st
    wait_until 10 ended "$RECORDER"
    end_pid "$RECORDER"
    local pid
    for pid in "${sims[@]}"; do wait "$pid"; done
    sims=()
}
fixture_station
expect "the Windows station says where it serves: $URL" '
    cat "$WORK/st.err"
    [ "$URL" = "http://127.0.0.1:$PORT/" ]'
if [ -n "$URL" ]; then
    expect "the event stream begins within 10 s" '[ "$EVENTS_UP" = 0 ]'
    expect "the station's three displays start" '
        echo "started: $DISPLAYS_UP"
        [ "$DISPLAYS_UP" = "0 0 0" ]'
    count <"$WORK/station.checks"
    expect "the two good displays flashed cleanly meanwhile; Ctrl-C ended the station, status 6" '
        echo "status $STATION_STATUS, $(sim_verdict "$WORK/vk1.json") $(sim_verdict "$WORK/vk2.json"): $(cat "$WORK/st.err")"
        [ "$STATION_STATUS" = 6 ] && [ "$(sim_verdict "$WORK/vk1.json")" = clean ] &&
            [ "$(sim_verdict "$WORK/vk2.json")" = clean ]'
    count < <(python3 "$CHECK" events "$WORK/events.jsonl")
fi

# --- the page in a real browser ------------------------------------------------------------
# Debian's Selenium is for Debian's python3.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
have_browser() { "$PY" -c 'import selenium' 2>/dev/null && [ -x /usr/bin/chromium ] && [ -x /usr/bin/chromedriver ]; }
page_looks_on() { grep -q "the page waits for the station's end" "$WORK/page.checks" || ended "$BROWSER"; }
# fixture_page: the Linux suite's page fixture for the Windows station:
# headless Chromium on its page while three displays flash, the failing one
# left plugged in; then Ctrl-C ends the station while the page looks on.
fixture_page() {
    DISPLAYS_UP=""
    sims=()
    PORT=$(free_port)
    displays "$WORK/dev" "$WORK/page" --idle 3 -- --idle 60 --stop-reading-after 40
    # The station's clock is Central European time (the C runtime's TZ), the browser's UTC.
    TZ=CET-1CEST,M3.5.0,M10.5.0/3 start_station page --dir "$(wine_path "$WORK/set")" --wait "${PORTS[@]}" \
        --serve "127.0.0.1:$PORT" -q "${NAMES[@]}"
    served "$WORK/page.err" || return
    # Wine's C runtime keeps two letters of TZ's zone name: the page says CE.
    WEB_ZONE=CE TZ=UTC "$PY" "$WEB/browser.py" "$URL" "$WIN/../winweb-view.png" "$WIN/../winweb-view-phone.png" "${NAMES[@]}" \
        >"$WORK/page.checks" 2>"$WORK/browser.err" &
    BROWSER=$!
    track "$BROWSER"
    wait_until 240 page_looks_on
    stop_station page
    wait "$BROWSER" || tail -5 "$WORK/browser.err"
    local pid
    for pid in "${sims[@]}"; do end_pid "$pid"; done
    sims=()
}

expect "the browser test has chromium, chromium-driver and python3-selenium (./run deps)" 'have_browser'
if have_browser; then
    fixture_page
    expect "the page's Windows station says where it serves" '
        cat "$WORK/page.err"
        [ "$URL" = "http://127.0.0.1:$PORT/" ]'
    if [ -n "$URL" ]; then
        expect "the page's three displays start" '
            echo "started: $DISPLAYS_UP"
            [ "$DISPLAYS_UP" = "0 0 0" ]'
        count <"$WORK/page.checks"
        expect "Ctrl-C ended the page's station, status 6 (its failed display)" '
            echo "status $STATION_STATUS"; cat "$WORK/page.err"
            [ "$STATION_STATUS" = 6 ]'
    fi
fi
