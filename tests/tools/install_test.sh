#!/usr/bin/env bash
# cmake --install of a build into a user's own prefix, as without root: the
# files it puts there (and nowhere else), then each as its user meets it: the
# manual pages through man, the completion through bash-completion's loader,
# the station's unit through systemd-analyze verify, and the udev helper on a
# table of id files.
#   install_test.sh BUILD_DIR
# The checks' bodies take their paths as arguments:
# shellcheck disable=SC2016
set -u
export LC_ALL=C
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # check WHAT COMMAND...: passes when COMMAND succeeds
    local what=$1
    shift
    if out=$("$@" 2>&1); then
        echo "ok   $what"
    else
        echo "FAIL $what"
        printf '%s\n' "$out" | sed 's/^/  | /' | head -n 30
        failures=$((failures + 1))
    fi
}

export HOME=$work/home
prefix=$HOME/.local
mkdir -p "$HOME"
rm -f "$build/install_manifest.txt"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    echo "FAIL cmake --install"
    cat "$work/install.log"
    exit 1
fi

expected="bin/flashlyn-cli
bin/vk2200-sim
lib/systemd/system/flashlyn-station@.service
lib/udev/rules.d/70-flashlyn-vkpdx.rules
sbin/flashlyn-udev-rule
share/bash-completion/completions/flashlyn-cli
share/doc/flashlyn/README.md
share/doc/flashlyn/examples/display-usb-id
share/doc/flashlyn/examples/example.conf
share/man/man1/flashlyn-cli.1
share/man/man1/vk2200-sim.1
share/man/man8/flashlyn-udev-rule.8"
listed() { (cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort); }
check "the files under the prefix" diff <(echo "$expected") <(listed)
# What cmake says it installed is all under the prefix: nothing went to /etc or /lib.
check "nothing outside the prefix" \
    bash -c '! grep -v "^$1/" "$2/install_manifest.txt" && [ -s "$2/install_manifest.txt" ]' \
    _ "$prefix" "$build"
check "the programs run from bin" bash -c '
    "$1/bin/flashlyn-cli" --version | grep -q "^flashlyn-cli " &&
    "$1/bin/vk2200-sim" --version | grep -q "^vk2200-sim "' _ "$prefix"

for page in flashlyn-cli vk2200-sim flashlyn-udev-rule; do
    check "man $page finds its page under the prefix" bash -c '
        # man finds the pages from PATH, as for any user.
        shown=$(env -u MANPATH PATH="$1/bin:/usr/bin:/bin" MANPAGER=cat MANWIDTH=80 man "$2" 2>&1) ||
            { echo "$shown"; exit 1; }
        grep -q "^NAME" <<<"$shown" && grep -q "OPTIONS" <<<"$shown" &&
            grep -q -- "--help" <<<"$shown"' _ "$prefix" "$page"
done

# bash-completion loads a command's completion from ~/.local/share on its
# first use; the loaded one completes the options of the installed program.
check "bash-completion loads the completion from the prefix" bash -c '
    PATH=$1/bin:$PATH
    source /usr/share/bash-completion/bash_completion
    __load_completion flashlyn-cli || exit 1
    complete -p flashlyn-cli | grep -q "_flashlyn_cli" || exit 1
    COMP_WORDS=(flashlyn-cli --vers); COMP_CWORD=1; COMPREPLY=()
    _flashlyn_cli flashlyn-cli --vers flashlyn-cli
    [ "${COMPREPLY[*]}" = --version ] || { echo "got: ${COMPREPLY[*]}"; exit 1; }' _ "$prefix"

# The unit as installed names the installed program; verify says nothing.
unit=$prefix/lib/systemd/system/flashlyn-station@.service
check "the unit runs the installed flashlyn-cli as a station" \
    grep -qx "ExecStart=$prefix/bin/flashlyn-cli --config /etc/flashlyn/%i.conf --wait" "$unit"
check "systemd-analyze verify finds nothing to say of the unit" bash -c '
    cp "$1" "$2/flashlyn-station@.service" && cd "$2" &&
    out=$(systemd-analyze verify --man=no ./flashlyn-station@line3.service 2>&1)
    status=$?; echo "$out"; [ "$status" = 0 ] && [ -z "$out" ]' _ "$unit" "$work"

# Under /usr (staged with DESTDIR): the unit and the helper name the system's
# paths, the configuration under /etc as GNUInstallDirs places it.
check "under /usr: the unit and the helper name /usr/bin, /etc/flashlyn, /usr/lib/udev" bash -c '
    DESTDIR=$2/stage cmake --install "$1" --prefix /usr >/dev/null || exit 1
    grep -qx "ExecStart=/usr/bin/flashlyn-cli --config /etc/flashlyn/%i.conf --wait" \
        "$2/stage/usr/lib/systemd/system/flashlyn-station@.service" &&
    grep -qx "ids_file='"'"'/etc/flashlyn/display-usb-id'"'"'" "$2/stage/usr/sbin/flashlyn-udev-rule" &&
    grep -qx "template='"'"'/usr/lib/udev/rules.d/70-flashlyn-vkpdx.rules'"'"'" "$2/stage/usr/sbin/flashlyn-udev-rule" &&
    [ -f "$2/stage/usr/lib/udev/rules.d/70-flashlyn-vkpdx.rules" ]' _ "$build" "$work"

# The helper, on id files: each case is the file's text, the status, and the
# rule lines (the ids as written into ATTRS) or a piece of the message.
helper=$prefix/sbin/flashlyn-udev-rule
rule_line() { printf 'SUBSYSTEM=="tty", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", SYMLINK+="vkpdx", MODE="0660", GROUP="dialout", ENV{ID_MM_DEVICE_IGNORE}="1"' "$1" "$2"; }
udev_case() { # udev_case WHAT STATUS WANT IDS_TEXT
    local what=$1 want_status=$2 want=$3 text=$4 status got
    printf '%b' "$text" >"$work/ids"
    rm -f "$work/rule"
    got=$("$helper" --ids "$work/ids" --rule "$work/rule" --no-reload 2>&1)
    status=$?
    if [ "$status" = 0 ]; then got=$(grep -v '^#' "$work/rule"); fi
    if [ "$status" = "$want_status" ] && [[ $got == *"$want"* ]] &&
        { [ "$status" = 0 ] || [ ! -e "$work/rule" ]; }; then
        echo "ok   udev helper: $what"
    else
        echo "FAIL udev helper: $what: status $status (want $want_status)"
        echo "  want: $want"
        echo "  got:  $got"
        failures=$((failures + 1))
    fi
}
udev_case "one id, lower case as sysfs has it" 0 "$(rule_line 1a2b 3c4d)" '1A2B:3c4D\n'
udev_case "blanks, comments and no last newline" 0 "$(rule_line 0123 abcd)" '# ids\n\n  0123:abcd  # the display\n# end'
udev_case "two models, two lines" 0 "$(rule_line 1111 2222)
$(rule_line 3333 4444)" '1111:2222\n3333:4444\n'
udev_case "only the shipped comments: no ids yet" 2 "names no display's USB ids yet" \
    "$(sed 's/%/%%/g' "$prefix/share/doc/flashlyn/examples/display-usb-id")"
udev_case "the placeholders left in" 3 "line 1: 'VVVV:PPPP' is no VID:PID" 'VVVV:PPPP\n'
udev_case "a PID short of a digit" 3 "line 2: '0123:abc' is no VID:PID" '# x\n0123:abc\n'
udev_case "a blank inside the ids" 3 "is no VID:PID" '0123 :abcd\n1111:2222\n'
check "udev helper: --if-set with no ids writes nothing, status 0" bash -c '
    printf "# none\n" >"$2/ids"; rm -f "$2/rule"
    "$1" --ids "$2/ids" --rule "$2/rule" --no-reload --if-set && [ ! -e "$2/rule" ]' _ "$helper" "$work"
check "udev helper: --remove takes the rule away" bash -c '
    printf "0123:abcd\n" >"$2/ids"
    "$1" --ids "$2/ids" --rule "$2/rule" --no-reload && [ -f "$2/rule" ] &&
    "$1" --remove --rule "$2/rule" --no-reload && [ ! -e "$2/rule" ]' _ "$helper" "$work"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
