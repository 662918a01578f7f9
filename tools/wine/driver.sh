# shellcheck shell=bash
# The virtual display's driver in the prefix: its interface (PORT), its
# record (set_record), and its service started or stopped by hand
# (driver_up, driver_service).
# Sourced; needs tools/script.sh (note, at_exit) and tools/wine/prefix.sh
# before it; defines functions and variables only.
# shellcheck disable=SC2034

# The display's interface.
PORT='\\.\VKPDX\'

# Points the driver's record at $1 ("" for none); a record left set is cleared at exit.
RECORD_SET=""
set_record() {
    "$ROOT/tools/wine/set-record-path.sh" "$FLASHLYN_WINE_PREFIX" "$1" || return 1
    [ -n "$RECORD_SET" ] || at_exit '[ "$RECORD_SET" = 0 ] || set_record "" 2>/dev/null'
    if [ -n "$1" ]; then RECORD_SET=1; else RECORD_SET=0; fi
}

# driver_up LOG WAIT: the driver starts with the Wine session, but under
# emulation Wine's service manager now and then fails to start it (or its
# host dies on the way): then its service is started by hand. WAIT MS is a
# command that is true once the device opens within MS milliseconds.
# DRIVER_BY_HAND is 1 when it took that.
driver_up() {
    local log=$1 wait=$2
    DRIVER_BY_HAND=0
    "$wait" 60000 && return 0
    DRIVER_BY_HAND=1
    note "the driver is not there after a minute of the session: starting its service"
    driver_service start "$log" "$wait"
}
# driver_service start|stop LOG WAIT: sc itself sometimes fails under
# emulation, or hangs for good (seen for more than nine minutes), so it gets
# three tries of two minutes; WAIT MS is true once the device is there
# (start) or gone (stop).
driver_service() {
    local i
    for i in 1 2 3; do
        timeout 120 wine sc "$1" vkpdx >>"$2" 2>&1
        "$3" 30000 && return 0
    done
    return 1
}
