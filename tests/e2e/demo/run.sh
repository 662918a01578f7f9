#!/usr/bin/env bash
# The demo as a new user first runs it: the sample set into the virtual
# display, which says CLEAN; among its shortest pauses it shows none that it
# could not confirm.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
e2e_test demo 2 "$@"

need native-release "$CLI" "$SIM"

# fixture_demo: tools/demo.sh's output in OUT, its status in DEMO_STATUS, its
# line of the shortest pauses in PAUSES.
fixture_demo() {
    OUT=$(FLASHLYN_NATIVE_BUILD=$NATIVE "$ROOT/tools/demo.sh" 2>&1)
    DEMO_STATUS=$?
    PAUSES=$(grep "shortest pauses:" <<<"$OUT")
}
fixture_demo

expect "demo: status 0, flashlyn-cli completed, the display says CLEAN" '
    echo "status $DEMO_STATUS: $(tail -n 8 <<<"$OUT")"
    [ "$DEMO_STATUS" = 0 ] && has "$OUT" "The display says: CLEAN" &&
        has "$OUT" "flashlyn-cli: completed DEMO_V1.C1F: 323 lines"'

# Each shortest pause shown is one the display stands by: at least its
# minimum less the display's tolerance of 1 ms, or said to be not confirmed.
expect "demo: every shortest pause shown is one the display confirmed" '
    echo "$PAUSES"
    python3 - "$PAUSES" <<"PY"
import re, sys
line = sys.argv[1]
shown = re.findall(r"(not confirmed|[0-9.]+ ms)(?: after [a-z ]+)? \((\d+)\)", line)
erase = re.search(r"erase (not confirmed|[0-9.]+ ms) \((\d+)\)", line)
assert len(shown) == 4 and erase, line
for value, minimum in shown:
    assert value == "not confirmed" or float(value[:-3]) >= int(minimum) - 1, (value, minimum)
PY'
