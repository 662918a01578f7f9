#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../tools
# busy.sh [RUNS [NATIVE_BUILD]] - the virtual display's verdicts on a busy
# machine: RUNS (10) demo downloads (samples/DEMO_V1.C1F) by flashlyn-cli into
# vk2200-sim on a pseudo-terminal, one after another, while shell loops that
# this script starts, one a core, keep every core busy; it ends them by PID.
# Prints a Markdown section for bench/RESULTS.md; exit status 1 when a
# download did not complete or a verdict was not clean.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tools/script.sh"
source "$here/../tools/builds.sh"
source "$here/../tools/sim.sh"
source "$here/../tools/busy.sh"
runs=${1:-10}
builds "$ROOT/build/win32-release" "${2:-$ROOT/build/native-release}"
for f in "$SIM" "$CLI"; do
    [ -x "$f" ] || { echo "busy.sh: missing $f (build the native-release preset)" >&2; exit 2; }
done
script_begin
make_tmp work
cores=$(nproc)
load_before=$(cut -d' ' -f1 /proc/loadavg)

busy_start "$cores"
failed=0
rows=()
for ((run = 1; run <= runs; run++)); do
    dir=$work/$run
    mkdir -p "$dir"
    if ! start_sim_link "$dir/port" "$dir/sim.txt" --report "$dir/report.json" --timeout 120 \
        --idle 10 --quiet; then
        rows+=("| $run | - | the display did not start | | | | |")
        failed=1
        end_sim 5
        continue
    fi
    timeout 120 "$CLI" --dir "$ROOT/samples" --set DEMO --port "$dir/port" --quiet \
        >"$dir/cli.txt" 2>&1
    cli_status=$?
    end_sim 30
    row=$(python3 - "$dir/report.json" "$run" "$cli_status" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
t = r["timing"]
print(f'| {sys.argv[2]} | status {sys.argv[3]} | {r["verdict"]} | {t["summary"]} '
      f'(median {t["delay_ms"]["median"]:.2f} ms) | {len(t["unconfirmed"])} '
      f'| {r["pauses"]["after_line"]["shortest_ms"]:.3f} ms | {t.get("stamp_thread", "")} |')
PY
) || row="| $run | status $cli_status | no report | | | | |"
    rows+=("$row")
    echo "busy.sh: run $run: $row" >&2
    case "$row" in *"| status 0 | clean |"*) ;; *) failed=1 ;; esac
done
load_during=$(cut -d' ' -f1 /proc/loadavg)
busy_stop

faults=$(printf '%s\n' "${rows[@]}" | grep -c '| fault |')
cat <<EOF2
## Verdicts on a busy machine

$runs demo downloads (samples/DEMO_V1.C1F, 323 lines) by flashlyn-cli into vk2200-sim on a
pseudo-terminal, one after another, with $cores shell loops keeping the $cores cores busy
(bench/busy.sh). Load average $load_before before, $load_during at the end.

| run | flashlyn-cli | verdict | timing | pauses not confirmed | shortest pause after a line, as read | stamp thread |
|---|---|---|---|---|---|---|
$(printf '%s\n' "${rows[@]}")

Fault verdicts: $faults of $runs. The simulator stamps the program's writes on a real-time
thread of its own and measures, as it runs, how late each stamp may be; a pause is a fault only
when it is short beyond that, and one that only seems short is "not confirmed" beside a clean
verdict.
EOF2
exit "$failed"
