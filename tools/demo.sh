#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The demo: the virtual pole display on a pseudo-terminal under build/demo/,
# a sample command set downloaded into it with flashlyn-cli, and the
# display's verdict. ./run demo builds first; run alone, it expects the
# native-release build (or the build folder named by FLASHLYN_NATIVE_BUILD;
# ./run demo names build/programs, which holds the two programs alone).
#   tools/demo.sh [SET]   SET: a sample's display name (default DEMO)
set -uo pipefail
source "$(dirname "$0")/script.sh"
source "$(dirname "$0")/builds.sh"
source "$(dirname "$0")/sim.sh"
builds "$ROOT/build/win32-release" "${FLASHLYN_NATIVE_BUILD:-$ROOT/build/native-release}"
SET=${1:-DEMO}
for program in "$SIM" "$CLI"; do
  [ -x "$program" ] || { echo "demo: no $program; run ./run demo" >&2; exit 1; }
done

DEMO=$ROOT/build/demo
mkdir -p "$DEMO"
rm -f "$DEMO/report.json" "$DEMO/image.hex"
script_begin

if ! start_sim_link "$DEMO/VK2200" - --report "$DEMO/report.json" --image "$DEMO/image.hex" \
  --timeout 120 --idle 10 --quiet; then
  echo "demo: the virtual display did not start" >&2
  exit 1
fi

echo "The virtual VK2200 listens on $DEMO/VK2200."
echo "Downloading samples/$SET with flashlyn-cli:"
echo
"$CLI" --dir "$ROOT/samples" --port "$DEMO/VK2200" --set "$SET"
cli_status=$?
echo

end_sim 30

python3 - "$DEMO/report.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
p = r["pauses"]
# The shortest pause the display stands by: one it could not confirm (a
# pseudo-terminal read late) is listed below, not taken for the shortest.
def ms(k):
    if not p[k]["count"]:
        return "-"
    shortest = p[k].get("shortest_confirmed_ms", p[k]["shortest_ms"])
    return "not confirmed" if shortest is None else f'{shortest:.1f} ms'

print(f'The display says: {r["verdict"].upper()}')
print(f'  entry command {"seen" if r["entry_seen"] else "missing"}, '
      f'unlock text {"accepted" if r["unlock_match"] else "refused"}')
print(f'  {r["lines"]} lines in {r["writes"]} writes (largest {r["largest_write"]} bytes), '
      f'{r["bad_checksums"]} bad checksums, {r["total_ms"] / 1000:.1f} s')
print(f'  shortest pauses: {ms("entry_to_unlock")} after the entry command (10), '
      f'erase {ms("erase")} ({p["erase"]["minimum_ms"]:.0f}), '
      f'{ms("after_line")} after a line (30), {ms("after_eighth_line")} after every eighth (120)')
t = r["timing"]
print(f'  timing: {t["summary"]}')
if t["note"]:
    print(f'  {t["note"]}: {len(t["unconfirmed"])} of the pauses seemed short, '
          f'but the display could not see them to the millisecond')
    for u in t["unconfirmed"]:
        print(f'    {u["what"]}')
print(f'  flash image: {r["image"]["bytes"]} bytes, CRC-32 {r["image"]["crc32"].upper()}')
for v in r["violations"]:
    print(f'  violation{" at line " + str(v["line"]) if v["line"] else ""}: {v["what"]}')
PY
echo "  report: build/demo/report.json, image: build/demo/image.hex"
[ "$cli_status" = 0 ] && [ "$sim_status" = 0 ]
