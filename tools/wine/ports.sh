# shellcheck shell=bash
# The prefix's COM ports: wine_com_link, wine_com_unlink.
# Sourced; needs tools/script.sh (at_exit) and tools/wine/prefix.sh (a prefix
# entered: WINEPREFIX) before it; defines functions only.

# wine_com_link N PATH: COM port N of the prefix leads to PATH (a
# pseudo-terminal): its dosdevices entry, removed at exit at the latest.
wine_com_link() {
    mkdir -p "$WINEPREFIX/dosdevices"
    at_exit "wine_com_unlink $1"
    ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}
wine_com_unlink() { rm -f "$WINEPREFIX/dosdevices/com$1"; }
