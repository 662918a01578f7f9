#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../tools
# run.sh [NATIVE_BUILD [WIN32_BUILD]] - the benchmarks, as `./run bench` runs them
# after building the native-release and win32-release presets.
#
#   1. start-up and load costs (Google Benchmark, bench/micro_bench.cpp);
#   2. the simulator's verdicts on a busy machine (bench/busy.sh): demo
#      downloads while loops keep every core busy;
#   3. download pacing (bench/pacing.py): flashlyn-cli into vk2200-sim on a
#      pseudo-terminal, then, when Wine and an X server can run here,
#      flashlyn-cli.exe and Flashlyn.exe through the virtual VKPDX driver;
#   3. parallel downloads (bench/parallel.py): one flashlyn-cli into 8, 32 and
#      64 simulated displays at once, against one display alone; where chrt
#      works, also a round at real-time priority (diagnostic).
#   4. a display's arrival at a station (bench/arrival.py): from its link
#      appearing at a `--wait` path to its entry command, many times over;
#   5. the records database (bench/records_db.py): 128 displays on two
#      processors with --db PostgreSQL (a server of its own), with SQLite and
#      with 20 clients on the live view's events; a unit's end to its commit
#      in the server; 100 stations into one server at once, by imports and
#      through their spools (bench/spool_bench);
#   6. plots of the figures (bench/plots.py) into bench/plots/, linked from
#      RESULTS.md under their tables.
# Writes bench/RESULTS.md, each step its own sections. Every step has a time
# limit, so the run ends by itself. Settings through the environment:
#   BENCH_LINES (300)  lines of the command set
#   BENCH_RUNS (3)     downloads per program; BENCH_WINE_RUNS for the Wine ones
#   BENCH_WINE (1)     0: skip the Windows programs
#   BENCH_DISPLAYS (8,32,64)   the batches of step 3; 0 skips it
#   BENCH_PARALLEL_RUNS (2) rounds of step 3 (one display alone, then each batch)
#   BENCH_BUSY_RUNS (10) demo downloads on the busy machine
#   BENCH_ARRIVALS (300) displays arriving at the station of step 4
#   BENCH_DB (1)       0: skip step 5, the records database
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tools/script.sh"
source "$here/../tools/builds.sh"
source "$here/../tools/wine/prefix.sh"
source "$here/../tools/screen/xvfb.sh"
root=$ROOT
builds "${2:-$root/build/win32-release}" "${1:-$root/build/native-release}"
native=$NATIVE
win=$WIN
lines=${BENCH_LINES:-300}
runs=${BENCH_RUNS:-3}
wine_runs=${BENCH_WINE_RUNS:-$runs}
prefix=$FLASHLYN_WINE_PREFIX
script_begin
make_tmp work

for f in "$native/bench/flashlyn_bench" "$native/bench/port_log.so" "$native/flashlyn-cli" \
    "$native/sim/vk2200-sim"; do
    [ -e "$f" ] || { echo "bench: missing $f (build the native-release preset)" >&2; exit 2; }
done

echo "== start-up and load costs" >&2
timeout 600 "$native/bench/flashlyn_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/micro.json" \
    --benchmark_out_format=json || { echo "bench: the micro-benchmarks failed" >&2; exit 1; }

echo "== verdicts on a busy machine" >&2
timeout 900 "$here/busy.sh" "${BENCH_BUSY_RUNS:-10}" "$native" >"$work/busy.md" ||
    echo "bench: a download on the busy machine did not end clean (see the results)" >&2

wine_args=()
if [ "${BENCH_WINE:-1}" != 0 ]; then
    if ! command -v wine >/dev/null || [ ! -f "$VKPDX_SYS" ]; then
        wine_args=(--wine-skipped "Wine or the win32 build (vkpdx.sys) is missing")
    else
        echo "== Wine prefix with the virtual driver" >&2
        if make_wine_prefix "$VKPDX_SYS"; then
            # One server for every run: each start of Wine then finds it warm.
            # A server that was running already is not ours to end.
            wineserver -p && SCRIPT_OWN_WINE=1
            # The runs point the driver's record into the work folder, which goes at exit.
            at_exit '"$ROOT/tools/wine/set-record-path.sh" "$prefix" "" 2>/dev/null'
            wine_args=(--prefix "$prefix" --wine-runs "$wine_runs")
            [ -f "$win/flashlyn-cli.exe" ] && wine_args+=(--cli-exe "$win/flashlyn-cli.exe")
            if [ -f "$FLASHLYN_EXE" ] && have_x && start_xvfb "$work"; then
                wine_args+=(--gui-exe "$FLASHLYN_EXE")
            fi
        else
            wine_args=(--wine-skipped "the Wine prefix could not be made")
        fi
    fi
else
    wine_args=(--wine-skipped "left out of this run (BENCH_WINE=0)")
fi

rt=()
chrt -f 20 true 2>/dev/null && rt=(--rt)

echo "== download pacing" >&2
timeout 3600 python3 "$here/pacing.py" --lines "$lines" --runs "$runs" \
    --cli "$native/flashlyn-cli" --sim "$native/sim/vk2200-sim" --port-log "$native/bench/port_log.so" \
    --micro "$work/micro.json" --results "$here/RESULTS.md" --extra "$work/busy.md" "${rt[@]}" \
    "${wine_args[@]}"
status=$?

displays=${BENCH_DISPLAYS:-8,32,64}
if [ "$displays" != 0 ]; then
    echo "== parallel downloads" >&2
    timeout 1200 python3 "$here/parallel.py" --lines "$lines" --runs "${BENCH_PARALLEL_RUNS:-2}" \
        --displays "$displays" --cli "$native/flashlyn-cli" --sim "$native/sim/vk2200-sim" \
        --port-log "$native/bench/port_log.so" --results "$here/RESULTS.md" "${rt[@]}" \
        --timeline "$work/timeline.json" --sse-clients "${BENCH_SSE_CLIENTS:-20}" || status=1
fi

echo "== a display's arrival at a station" >&2
timeout 600 python3 "$here/arrival.py" --runs "${BENCH_ARRIVALS:-300}" --lines "$lines" \
    --cli "$native/flashlyn-cli" --results "$here/RESULTS.md" || status=1

if [ "${BENCH_DB:-1}" != 0 ]; then
    echo "== the records database" >&2
    spool_bench=()
    [ -x "$native/bench/spool_bench" ] && spool_bench=(--spool-bench "$native/bench/spool_bench")
    timeout 600 python3 "$here/records_db.py" --lines "$lines" --cli "$native/flashlyn-cli" \
        --sim "$native/sim/vk2200-sim" --results "$here/RESULTS.md" "${spool_bench[@]}" || status=1
fi

echo "== plots" >&2
# Debian's python3-matplotlib belongs to the system's python3, which another one on PATH may hide.
plot_python=python3
python3 -c "import matplotlib" 2>/dev/null || plot_python=/usr/bin/python3
timeline=()
[ -f "$work/timeline.json" ] && timeline=(--timeline "$work/timeline.json")
"$plot_python" "$here/plots.py" --results "$here/RESULTS.md" "${timeline[@]}" || status=1
exit "$status"
