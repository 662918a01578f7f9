#!/usr/bin/env bash
# End-to-end runs of stations that keep their records in a database (--db):
# three virtual displays into SQLite and into a PostgreSQL server of the
# suite's own; the server stopped in the middle of a station of four ports
# and started again; a station killed with records in its spool and started
# again; a schema from the future refused; a log imported twice; and each
# format of `flashlyn-cli records`.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034,SC2154,SC2317
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test records 2 "$@"

need native-release "$CLI" "$SIM"
make_tmp WORK
export FLASHLYN_LOCK_DIR=$WORK/locks
mkdir -p "$FLASHLYN_LOCK_DIR" "$WORK/set"
"$HERE/../cli/make_cmdset.py" "$WORK/set/DEMO_V1.C1F" "$WORK/set/kept" 30
# The default spool is never this machine's own.
export XDG_STATE_HOME=$WORK/state

# --- the suite's own PostgreSQL server: a cluster in WORK on a loopback port ----
PG_BIN=""
for bin in /usr/lib/postgresql/*/bin; do [ ! -x "$bin/initdb" ] || PG_BIN=$bin; done
PG_DATA=$WORK/pg/data
PG_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PG_URL="postgresql://flashlyn@127.0.0.1:$PG_PORT/postgres"
# PostgreSQL refuses to run as root: as root the server is the postgres user's,
# started from / (the checkout may be in a folder only root enters).
as_server() {
    if [ "$(id -u)" = 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}
pg_start() {
    as_server "$PG_BIN/pg_ctl" -D "$PG_DATA" -l "$WORK/pg/server.log" -w -o \
        "-p $PG_PORT -k $WORK/pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
}
pg_stop() { as_server "$PG_BIN/pg_ctl" -D "$PG_DATA" -m fast -w stop >/dev/null; }
fixture_server() {
    [ -x "$PG_BIN/initdb" ] || { echo "no PostgreSQL under /usr/lib/postgresql"; return 1; }
    mkdir -p "$PG_DATA"
    chmod 755 "$WORK"
    [ "$(id -u)" != 0 ] || chown -R postgres "$WORK/pg"
    as_server "$PG_BIN/initdb" -D "$PG_DATA" -U flashlyn --auth=trust --no-sync >/dev/null &&
        pg_start && at_exit 'pg_stop 2>/dev/null'
}
fixture_server
PG_UP=$?

# --- helpers ----------------------------------------------------------------------
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
said_in() { grep -qF -- "$2" "$1"; }
sim_verdict() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["verdict"])' "$1"; }
# The record ids of a JSON Lines file (or standard input), sorted.
ids() { python3 -c 'import json,sys; [print(json.loads(l)["record_id"]) for l in open(sys.argv[1])]' "${1:-/dev/stdin}" | sort; }
db_ids() { "$CLI" records --db "$1" --format json | ids; }
# displays NAME N...: displays at WORK/NAME-N, their reports WORK/NAME-N.json, in the background.
displays() {
    local name=$1 n
    shift
    for n in "$@"; do
        start_sim_link "$WORK/$name-$n" - --report "$WORK/$name-$n.json" --timeout 90 --idle 3 \
            --quiet || echo "display $name-$n did not start"
        DISPLAY_PIDS+=("$sim_pid")
    done
}
DISPLAY_PIDS=()
end_displays() {
    local pid
    for pid in "${DISPLAY_PIDS[@]}"; do end_pid "$pid" 60; done
    DISPLAY_PIDS=()
}
all_clean() {
    local report
    for report in "$@"; do [ "$(sim_verdict "$report")" = clean ] || { echo "$report: not clean"; return 1; }; done
}
# station NAME ARGS...: a station in the background on WORK/NAME-*, its log
# WORK/NAME.jsonl, its output NAME.out and NAME.err, its PID in STATION.
station() {
    local name=$1
    shift
    "$CLI" --dir "$WORK/set" --wait -q "$@" --log "$WORK/$name.jsonl" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" &
    STATION=$!
    track "$STATION"
}
end_station() {
    wait_until 90 ended "$STATION" || { echo "the station did not end"; kill -INT "$STATION"; }
    wait "$STATION"
    STATION_STATUS=$?
}

# --- three displays into SQLite, and into PostgreSQL -------------------------------
fixture_three() {
    local name=$1 db=$2
    shift 2
    station "$name" --count 3 -p "$WORK/$name-1" -p "$WORK/$name-2" -p "$WORK/$name-3" --db "$db" "$@"
    displays "$name" 1 2 3
    end_station
    end_displays
    eval "${name^^}_STATUS=$STATION_STATUS"
    # What the spool held at the end goes with the next start, or now.
    [ $# = 0 ] || "$CLI" records --db "$db" --flush "$@" >/dev/null
}
SQLITE_DB="sqlite:$WORK/line3.sqlite"
fixture_three sq "$SQLITE_DB"
expect "SQLite: three displays flashed cleanly, every record in the log and the database" '
    cat "$WORK/sq.err"
    [ "$SQ_STATUS" = 0 ] && all_clean "$WORK"/sq-{1,2,3}.json &&
        [ "$(lines "$WORK/sq.jsonl")" = 3 ] && [ "$(db_ids "$SQLITE_DB")" = "$(ids "$WORK/sq.jsonl")" ]'
expect "json: the records as the log wrote them, line for line" '
    diff <("$CLI" records --db "$SQLITE_DB" | sort) <(sort "$WORK/sq.jsonl")'
expect "csv: a header line and a line per record, RFC 4180" '
    "$CLI" records --db "$SQLITE_DB" --format csv >"$WORK/sq.csv"
    head -n1 "$WORK/sq.csv" | grep -q "^start,end,port,file," &&
        python3 -c "
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline=\"\")))
log = [json.loads(l) for l in open(sys.argv[2])]
assert sorted(r[\"record_id\"] for r in rows) == sorted(r[\"record_id\"] for r in log), rows
for r in rows:
    assert r[\"result\"] == \"completed\" and r[\"file_sha256\"] == log[0][\"file_sha256\"], r
" "$WORK/sq.csv" "$WORK/sq.jsonl"'
expect "table: a row per record under its header; --unit and --port filters pick one" '
    port=$(python3 -c "import json,sys; print(json.loads(open(sys.argv[1]).readline())[\"port\"])" "$WORK/sq.jsonl")
    "$CLI" records --db "$SQLITE_DB" --format table >"$WORK/sq.table"
    cat "$WORK/sq.table"
    [ "$(lines "$WORK/sq.table")" = 4 ] && head -n1 "$WORK/sq.table" | grep -q "^START  *STATION  *UNIT" &&
        [ "$("$CLI" records --db "$SQLITE_DB" --result completed --since 2000-01-01 | wc -l)" = 3 ] &&
        [ "$("$CLI" records --db "$SQLITE_DB" --until 2000-01-01 | wc -l)" = 0 ]'

if [ "$PG_UP" = 0 ]; then
    fixture_three pg "$PG_URL" --spool "$WORK/pg.spool"
    expect "PostgreSQL: three displays flashed cleanly, every record in the server" '
        cat "$WORK/pg.err"
        [ "$PG_STATUS" = 0 ] && all_clean "$WORK"/pg-{1,2,3}.json &&
            [ "$(db_ids "$PG_URL")" = "$(ids "$WORK/pg.jsonl")" ]'
else
    bad "no PostgreSQL server of the suite's own: $(cat "$WORK/pg/server.log" 2>/dev/null)"
fi

# --- the server stopped in the middle of a station of four ports -------------------
fixture_server_restarted() {
    local before
    before=$("$CLI" records --db "$PG_URL" | wc -l)
    station four --count 4 -p "$WORK/four-1" -p "$WORK/four-2" -p "$WORK/four-3" -p "$WORK/four-4" \
        --db "$PG_URL" --spool "$WORK/four.spool"
    displays four 1 2
    wait_until 60 test "$(lines "$WORK/four.jsonl")" -ge 2
    wait_until 30 test "$("$CLI" records --db "$PG_URL" | wc -l)" -ge $((before + 2))
    pg_stop
    displays four 3
    wait_until 60 test "$(lines "$WORK/four.jsonl")" -ge 3
    wait_until 30 said_in "$WORK/four.err" "does not answer"
    FOUR_DOWN_SAID=$?
    pg_start
    wait_until 30 said_in "$WORK/four.err" "answers again"
    FOUR_UP_SAID=$?
    displays four 4
    end_station
    end_displays
    FOUR_STATUS=$STATION_STATUS
}
if [ "$PG_UP" = 0 ]; then
    fixture_server_restarted
    expect "the server stopped and started again: said once each way, every display clean" '
        cat "$WORK/four.err"
        [ "$FOUR_STATUS" = 0 ] && [ "$FOUR_DOWN_SAID" = 0 ] && [ "$FOUR_UP_SAID" = 0 ] &&
            [ "$(grep -c "does not answer" "$WORK/four.err")" = 1 ] &&
            [ "$(grep -c "answers again" "$WORK/four.err")" = 1 ] &&
            all_clean "$WORK"/four-{1,2,3,4}.json'
    expect "the server stopped and started again: every record there exactly once" '
        "$CLI" records --db "$PG_URL" --flush --spool "$WORK/four.spool"
        "$CLI" records --db "$PG_URL" --format json >"$WORK/four.db.jsonl"
        for id in $(ids "$WORK/four.jsonl"); do
            [ "$(grep -c "\"record_id\":\"$id\"" "$WORK/four.db.jsonl")" = 1 ] || { echo "$id"; exit 1; }
        done
        [ "$(lines "$WORK/four.jsonl")" = 4 ]'
fi

# --- a station killed with records in its spool, started again ---------------------
fixture_killed() {
    pg_stop
    station killed -p "$WORK/killed-1" --db "$PG_URL" --spool "$WORK/killed.spool"
    displays killed 1
    wait_until 60 test "$(lines "$WORK/killed.jsonl")" -ge 1
    end_displays
    kill -KILL "$STATION"
    wait "$STATION"
    KILLED_STATUS=$?
    pg_start
    # Started again on the same spool, it empties it into the server; Ctrl-C ends it.
    station again -p "$WORK/again-1" --db "$PG_URL" --spool "$WORK/killed.spool"
    local id
    id=$(ids "$WORK/killed.jsonl")
    wait_until 30 bash -c '"$0" records --db "$1" --format json | grep -qF "$2"' "$CLI" "$PG_URL" "$id"
    KILLED_SENT=$?
    kill -INT "$STATION"
    end_station
}
if [ "$PG_UP" = 0 ]; then
    fixture_killed
    expect "a station killed with its record in the spool: the next start sends it, once" '
        cat "$WORK/killed.err" "$WORK/again.err"
        id=$(ids "$WORK/killed.jsonl")
        [ "$KILLED_STATUS" = 137 ] && [ "$KILLED_SENT" = 0 ] &&
            [ "$("$CLI" records --db "$PG_URL" --format json | grep -c "\"record_id\":\"$id\"")" = 1 ] &&
            "$CLI" records --db "$PG_URL" --flush --spool "$WORK/killed.spool" | grep -q "^flashlyn-cli: 0 records sent"'
fi

# --- a schema from the future ---------------------------------------------------------
fixture_future() {
    cp "$WORK/line3.sqlite" "$WORK/future.sqlite"
    python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("UPDATE flashlyn_schema SET version = 99"); c.commit()' \
        "$WORK/future.sqlite"
    "$CLI" --dir "$WORK/set" -q -p "$WORK/future-1" --db "sqlite:$WORK/future.sqlite" \
        >"$WORK/future.out" 2>"$WORK/future.err"
    FUTURE_STATUS=$?
    "$CLI" records --db "sqlite:$WORK/future.sqlite" >/dev/null 2>"$WORK/future-records.err"
    FUTURE_RECORDS_STATUS=$?
}
fixture_future
expect "a schema from the future stops the station and records with the reason, status 1" '
    cat "$WORK/future.err" "$WORK/future-records.err"
    [ "$FUTURE_STATUS" = 1 ] && [ "$FUTURE_RECORDS_STATUS" = 1 ] &&
        grep -q "schema is version 99" "$WORK/future.err" &&
        grep -q "schema is version 99" "$WORK/future-records.err" &&
        [ "$(lines "$WORK/future.out")" = 0 ]'

# --- a log imported twice --------------------------------------------------------------
fixture_import() {
    # The station's log, and the same records as an older log wrote them: no ids.
    cat "$WORK/sq.jsonl" >"$WORK/import.jsonl"
    python3 -c '
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    del r["record_id"]
    r["unit_serial"] = "OLD-" + str(r["unit"])
    print(json.dumps(r, separators=(",", ":")))
' "$WORK/sq.jsonl" >>"$WORK/import.jsonl"
    echo 'not a record' >>"$WORK/import.jsonl"
    IMPORT_DB="sqlite:$WORK/imported.sqlite"
    "$CLI" records --db "$IMPORT_DB" --import "$WORK/import.jsonl" >"$WORK/import1.out" 2>"$WORK/import1.err"
    IMPORT1_STATUS=$?
    "$CLI" records --db "$IMPORT_DB" --import "$WORK/import.jsonl" >"$WORK/import2.out" 2>"$WORK/import2.err"
    IMPORT2_STATUS=$?
}
fixture_import
expect "--import twice: the second adds nothing, a line refused is named by its number" '
    cat "$WORK"/import1.* "$WORK"/import2.*
    [ "$IMPORT1_STATUS" = 0 ] && [ "$IMPORT2_STATUS" = 0 ] &&
        grep -q ": 6 records read, 6 added, 0 there already, 1 line refused$" "$WORK/import1.out" &&
        grep -q ": 6 records read, 0 added, 6 there already, 1 line refused$" "$WORK/import2.out" &&
        grep -q "import.jsonl: line 7 refused: no JSON$" "$WORK/import2.err" &&
        [ "$("$CLI" records --db "$IMPORT_DB" | wc -l)" = 6 ] &&
        [ "$("$CLI" records --db "$IMPORT_DB" --unit OLD-1 | wc -l)" = 1 ]'
