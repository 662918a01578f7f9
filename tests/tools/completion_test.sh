#!/usr/bin/env bash
# The bash completion of flashlyn-cli, called as bash calls it (COMP_WORDS,
# COMP_CWORD) on the built program and on a stand-in whose help has the
# layout of options the script must also read (short names, "--opt=VALUE",
# a value on the next line).
#   completion_test.sh SCRIPT PROGRAM
set -u
export LC_ALL=C
script=$1
program=$(realpath "$2")
# shellcheck source=/dev/null
source "$script"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect "what" "want (one per line, any order)" WORD... : completes the last WORD.
expect() {
    local what=$1 want=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _flashlyn_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
    want=$(printf '%s\n' "$want" | sed '/^$/d' | sort)
    if [[ $got == "$want" ]]; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        echo "  words: $*"
        echo "  want: ${want//$'\n'/ }"
        echo "  got:  ${got//$'\n'/ }"
        failures=$((failures + 1))
        return 1
    fi
}

# A directory of command sets: two share the display name DEMO, one has no
# underscore, one is a directory, one is not a command set.
sets=$work/sets
mkdir -p "$sets/old" "$sets/OLD_V0.C1F" "$sets/other"
touch "$sets/DEMO_V1.C1F" "$sets/demo_v2.c1f" "$sets/KIOSK_V2.C1F" "$sets/Lone.c1f" "$sets/notes.txt"
all_sets="DEMO_V1.C1F
demo_v2.c1f
KIOSK_V2.C1F
KIOSK
Lone.c1f"

long_options=$("$program" --help | sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort -u)
[[ -n $long_options ]] || { echo "FAIL no options in $program --help"; exit 1; }

# Options, read from the program's own help.
expect "every long option on --" "$long_options" "$program" --
expect "options by prefix" "--check" "$program" --ch
expect "options after a value" "--quiet" "$program" --set DEMO --q
expect "nothing after the end of the options" "" "$program" -- --
expect "no option that the help does not list" "" "$program" --nonesuch
# The records command: its name as the first word, then its own options.
expect "the records command as the first word" "records" "$program" rec
expect "the records command's own options" "--unit
--until" "$program" records --un
expect "no records option for a download" "" "$program" --unit
expect "a records option's file" "$(compgen -f -- /e)" "$program" records --import /e

# Command-set names of the directory: --dir before, in either form, else
# FLASHLYN_DIR, else the current directory.
expect "--set after --dir" "$all_sets" "$program" --dir "$sets" --set ""
expect "--set=NAME after --dir=DIR" "$all_sets" "$program" --dir = "$sets" --set = ""
expect "--set in any case" "KIOSK_V2.C1F
KIOSK" "$program" --dir "$sets" --set k
expect "--check likewise" "DEMO_V1.C1F
demo_v2.c1f" "$program" --dir "$sets" --check dE
expect "--set in a quoted --dir" "Lone.c1f" "$program" --dir "'$sets'" --set l
FLASHLYN_DIR=$sets expect "--set from FLASHLYN_DIR" "$all_sets" "$program" --set ""
(cd "$sets" && expect "--set in the current directory" "$all_sets" "$program" --set "") ||
    failures=$((failures + 1))
expect "--set where there is none" "" "$program" --dir "$sets/old" --set ""

# Directories after --dir.
expect "--dir completes directories" "$sets/old
$sets/other" "$program" --dir "$sets/o"
expect "--dir=DIR likewise" "$sets/other" "$program" --dir = "$sets/ot"

# The layout of a later help: short names, values after "=", a long term
# with its description on the next line.
fake=$work/fake-cli
cat >"$fake" <<'HELP'
#!/bin/sh
cat <<'TEXT'
usage: fake-cli [-d DIR] [-p NAME]... [-s NAME]

Options:
  -d, --dir DIR       work in DIR
  -p, --port NAME     the port
  -s, --set NAME      the command set
  -c, --check NAME    check it
  --log=FILE          append a record to FILE
  --count N           stop after N
  --a-very-long-option-name
                      described on the next line
  -q, --quiet         less
TEXT
HELP
chmod +x "$fake"
expect "short and long names" "--check
--count" "$fake" --c
expect "a short name" "-c" "$fake" -c
expect "-s after -d" "$all_sets" "$fake" -d "$sets" -q -s ""
expect "a short value is no option" "--quiet" "$fake" -s --dir --q
expect "FILE values complete files" "$sets/notes.txt" "$fake" --log = "$sets/no"
expect "other values complete nothing" "" "$fake" --count ""
expect "an option with its text on the next line" "--a-very-long-option-name" "$fake" --a-

# Ports: the fixed path, by-id names and serial ttys, no virtual console.
dev=$work/dev
mkdir -p "$dev/serial/by-id"
touch "$dev/vkpdx" "$dev/ttyUSB0" "$dev/ttyS0" "$dev/tty" "$dev/tty1" "$dev/tty63" "$dev/null"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-FTDI_A50285BI-if00-port0"
_flashlyn_cli_dev=$dev
expect "--port offers serial ports" "$dev/vkpdx
$dev/serial/by-id/usb-FTDI_A50285BI-if00-port0
$dev/ttyS0
$dev/ttyUSB0" "$fake" --port ""
expect "-p by prefix" "$dev/ttyS0
$dev/ttyUSB0" "$fake" -p "$dev/tty"
expect "--port falls back to files" "$dev/null" "$fake" --port "$dev/nu"
# The serial scanner's port as the display's, by the program's own help.
expect "--scan-port offers serial ports" "$dev/ttyS0
$dev/ttyUSB0" "$program" --scan-port "$dev/tty"
expect "--scan-port=PORT likewise" "$dev/serial/by-id/usb-FTDI_A50285BI-if00-port0" \
    "$program" --scan-port = "$dev/serial/"
expect "--scan-port falls back to files" "$dev/null" "$program" --wait --scan-port "$dev/nu"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
