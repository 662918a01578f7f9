# shellcheck shell=bash
# The programs of the two builds, by path: builds WIN32_DIR [NATIVE_DIR].
# Sourced; needs nothing before it; defines functions and variables only.
# shellcheck disable=SC2034

builds() {
    WIN=$(realpath -m "$1")
    NATIVE=${2:+$(realpath -m "$2")}
    FLASHLYN_EXE=$WIN/Flashlyn.exe
    PROBE_EXE=$WIN/tests/e2e/gui/flashlyn_gui_probe.exe
    STDIO_FILES_EXE=$WIN/tests/e2e/stdio_files/stdio_files.exe
    SIM=$NATIVE/sim/vk2200-sim
    CLI=$NATIVE/flashlyn-cli
    VKPDX_SYS=$WIN/vkpdx/vkpdx.sys
    [ -f "$VKPDX_SYS" ] || [ ! -f "$WIN/sim/vkpdx/vkpdx.sys" ] || VKPDX_SYS=$WIN/sim/vkpdx/vkpdx.sys
}
